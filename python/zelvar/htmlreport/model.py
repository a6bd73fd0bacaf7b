"""What the HTML report shows, worked out from a scan's JSON document.

Everything here is plain data: the page module only lays it out. The input is
the document `zelvar scan --format json` writes (schema version 1), checked
on the way in so that a hand-edited or foreign file gets an error naming the
field at fault instead of a half-drawn page.
"""

from __future__ import annotations

import posixpath
import re
from collections import Counter
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

SEVERITIES = ("critical", "high", "medium", "low", "info")

# Frameworks a reference id belongs to, by prefix: (prefix, title, short
# name for charts, where it applies). The titles are those of the statutory
# table, so that its rows and the references outside it group together.
_FRAMEWORKS: tuple[tuple[str, str, str, str], ...] = (
    ("EU-", "EU Artificial Intelligence Act (2024/1689)", "EU AI Act", "European Union"),
    ("OWASP-LLM", "OWASP Top 10 for LLM Applications (2025)", "OWASP LLM Top 10",
     "Global Cyber"),
    ("OWASP-ASI", "OWASP Top 10 for Agentic Applications", "OWASP Agentic Top 10",
     "Global Cyber"),
    ("CWE-", "CWE (Common Weakness Enumeration)", "CWE", "Global Cyber"),
    ("NIST-", "NIST AI Risk Management Framework 1.0", "NIST AI RMF", "United States"),
    ("RBI-", "RBI FREE-AI Framework (2025)", "RBI FREE-AI", "India (RBI)"),
    ("FINOS-", "FINOS AI Governance Framework", "FINOS AI Governance", "Global Financial"),
    ("CFPB-", "CFPB Regulation B + 2024 Guidance", "CFPB Regulation B", "United States"),
)
OTHER_FRAMEWORK = "Other references"
NO_REFERENCE = "(no reference)"
NOT_IN_TABLE = "not listed"  # the statutory table has no row for the provision


class DocumentError(ValueError):
    """A scan document, baseline or earlier report that cannot be used; the
    message names the field at fault."""


@dataclass(frozen=True)
class Finding:
    file: str
    line: int
    rule_ids: tuple[str, ...]
    category: str
    severity: str
    message: str
    references: tuple[str, ...]
    line_content: str
    fingerprint: str
    suppressed: bool = False
    baseline_state: str | None = None  # "new" | "unchanged" when a baseline was used
    file_bytes: bytes | None = None  # the path's bytes, when it is not valid UTF-8
    confidence: str = ""  # high, medium or low; "" in documents written before it

    @property
    def baselined(self) -> bool:
        return self.baseline_state == "unchanged"

    @property
    def active(self) -> bool:
        return not self.suppressed and not self.baselined

    @property
    def folder(self) -> str:
        return posixpath.dirname(self.file.replace("\\", "/")) or "."


@dataclass(frozen=True)
class Rule:
    id: str
    name: str
    category: str
    severity: str
    references: tuple[str, ...]
    source: str
    help: str


@dataclass(frozen=True)
class StatuteRow:
    """One row of the engine's statutory table."""

    rule_id: str
    framework_id: str
    statute_title: str
    primary_article: str
    jurisdiction: str
    penalty_level: str


@dataclass(frozen=True)
class Setting:
    """A configuration value and what set it (a file, the command line, a default)."""

    value: Any
    source: str = ""


@dataclass(frozen=True)
class ScanDocument:
    tool: str
    version: str
    summary: Mapping[str, Any]
    findings: tuple[Finding, ...]
    skipped: tuple[tuple[str, str], ...]
    rules: tuple[Rule, ...]
    roots: tuple[str, ...] = ()  # the absolute paths scanned, when the document says


# ---- reading documents ----------------------------------------------------


def _expect(value: Any, kind: type | tuple[type, ...], where: str) -> Any:
    kinds = kind if isinstance(kind, tuple) else (kind,)
    # bool is an int to Python; a count or a line number is never true or false.
    if not isinstance(value, kinds) or (isinstance(value, bool) and bool not in kinds):
        raise DocumentError(f"{where} is missing or has the wrong type")
    return value


def _strings(value: Any, where: str) -> tuple[str, ...]:
    items = _expect(value, list, where)
    return tuple(_expect(item, str, f"{where}[{i}]") for i, item in enumerate(items))


def _finding(raw: Any, where: str) -> Finding:
    raw = _expect(raw, dict, where)
    state = raw.get("baseline_state")
    if state is not None and state not in ("new", "unchanged"):
        raise DocumentError(f"{where}.baseline_state must be \"new\" or \"unchanged\"")
    line = _expect(raw.get("line"), int, f"{where}.line")
    if line < 1:
        raise DocumentError(f"{where}.line must be 1 or more")
    return Finding(
        file=_expect(raw.get("file"), str, f"{where}.file"),
        line=line,
        rule_ids=_strings(raw.get("rule_ids"), f"{where}.rule_ids"),
        category=_expect(raw.get("category", ""), str, f"{where}.category"),
        severity=_expect(raw.get("severity"), str, f"{where}.severity").lower(),
        message=_expect(raw.get("message", ""), str, f"{where}.message"),
        references=_strings(raw.get("references", []), f"{where}.references"),
        line_content=_expect(raw.get("line_content", ""), str, f"{where}.line_content"),
        fingerprint=_expect(raw.get("fingerprint", ""), str, f"{where}.fingerprint"),
        suppressed=_expect(raw.get("suppressed", False), bool, f"{where}.suppressed"),
        baseline_state=state,
        file_bytes=_path_bytes(raw.get("file_bytes"), f"{where}.file_bytes"),
        confidence=_expect(raw.get("confidence", ""), str, f"{where}.confidence").lower(),
    )


def _path_bytes(value: Any, where: str) -> bytes | None:
    """The bytes of a path that is not valid UTF-8 (base64 in the document)."""
    if value is None:
        return None
    import base64
    import binascii

    try:
        return base64.b64decode(_expect(value, str, where), validate=True)
    except (binascii.Error, ValueError):
        raise DocumentError(f"{where} is not base64") from None


def _rule(raw: Any, where: str) -> Rule:
    raw = _expect(raw, dict, where)
    return Rule(
        id=_expect(raw.get("id"), str, f"{where}.id"),
        name=_expect(raw.get("name", ""), str, f"{where}.name"),
        category=_expect(raw.get("category", ""), str, f"{where}.category"),
        severity=_expect(raw.get("severity", ""), str, f"{where}.severity").lower(),
        references=_strings(raw.get("references", []), f"{where}.references"),
        source=_expect(raw.get("source", ""), str, f"{where}.source"),
        help=_expect(raw.get("help", "") or "", str, f"{where}.help"),
    )


def read_document(raw: Any) -> ScanDocument:
    """A scan document from its parsed JSON; DocumentError when unusable."""
    raw = _expect(raw, dict, "the document")
    if raw.get("schema_version") != 1:
        raise DocumentError("schema_version is not 1: not a zelvar scan document this "
                            "version reads")
    tool = raw.get("tool") if isinstance(raw.get("tool"), dict) else {}
    summary = _expect(raw.get("summary", {}), dict, "summary")
    for key, value in summary.items():
        _expect(value, (int, float), f"summary.{key}")
    findings = tuple(_finding(item, f"findings[{i}]")
                     for i, item in enumerate(_expect(raw.get("findings"), list, "findings")))
    skipped = []
    for i, item in enumerate(_expect(raw.get("skipped", []), list, "skipped")):
        item = _expect(item, dict, f"skipped[{i}]")
        skipped.append((_expect(item.get("file"), str, f"skipped[{i}].file"),
                        _expect(item.get("reason", ""), str, f"skipped[{i}].reason")))
    rules = tuple(_rule(item, f"rules[{i}]")
                  for i, item in enumerate(_expect(raw.get("rules", []), list, "rules")))
    roots = _strings(raw.get("roots", []), "roots")
    return ScanDocument(tool=str(tool.get("name", "zelvar")), version=str(tool.get("version", "")),
                        summary=summary, findings=findings, skipped=tuple(skipped), rules=rules,
                        roots=roots)


def earlier_fingerprints(raw: Any) -> dict[str, Finding | None]:
    """The findings of an earlier JSON report or of a baseline, by fingerprint.

    Takes a scan document (its unsuppressed findings count), an object with a
    "fingerprints" list, or a bare list of fingerprints or finding objects. A
    bare fingerprint has no finding to describe, hence None.
    """
    if isinstance(raw, dict) and "schema_version" in raw:
        return {f.fingerprint: f for f in read_document(raw).findings if not f.suppressed}
    items = raw.get("fingerprints", raw.get("findings")) if isinstance(raw, dict) else raw
    if not isinstance(items, list):
        raise DocumentError("neither a scan document nor a list of fingerprints or findings")
    earlier: dict[str, Finding | None] = {}
    for i, item in enumerate(items):
        if isinstance(item, str):
            earlier[item] = None
        elif isinstance(item, dict) and "line" in item:
            finding = _finding(item, f"findings[{i}]")
            earlier[finding.fingerprint] = finding
        elif isinstance(item, dict) and isinstance(item.get("fingerprint"), str):
            earlier[item["fingerprint"]] = None
        else:
            raise DocumentError(f"entry {i} has no fingerprint")
    return earlier


def read_statute_rows(rows: Iterable[Mapping[str, str]]) -> tuple[StatuteRow, ...]:
    """Rows as `ZelvarEngine.get_statutory_mappings` returns them, duplicates dropped."""
    seen: dict[tuple[str, str], StatuteRow] = {}
    for row in rows:
        item = StatuteRow(**{k: str(row[k]) for k in StatuteRow.__dataclass_fields__})
        seen.setdefault((item.rule_id, item.framework_id), item)
    return tuple(seen.values())


# ---- what the page shows --------------------------------------------------


@dataclass(frozen=True)
class Statute:
    """One reference id findings name, e.g. EU-ART14."""

    id: str
    framework: str
    article: str  # heading from the statutory table, else as article_of names it
    findings: tuple[Finding, ...]
    listed: bool = False  # whether the statutory table has a row for it


@dataclass(frozen=True)
class Provision:
    """A provision of the statutory table or a reference outside it, in a jurisdiction."""

    framework_id: str
    statute_title: str
    article: str
    penalty_level: str
    findings: int


@dataclass(frozen=True)
class Jurisdiction:
    name: str
    findings: int  # distinct active findings touching any of its provisions
    provisions: tuple[Provision, ...]


@dataclass(frozen=True)
class Changes:
    against: str  # "baseline" or "earlier report"
    new: tuple[Finding, ...]
    # Only those the earlier input describes; line 0 where it gives no line
    # (a baseline keeps none).
    fixed: tuple[Finding, ...]
    fixed_count: int  # includes bare fingerprints; -1 when not known
    unchanged: int


@dataclass
class ReportModel:
    document: ScanDocument
    active: list[Finding]
    suppressed: list[Finding]
    baselined: list[Finding]
    statutes: list[Statute]
    frameworks: list[tuple[str, int]]
    jurisdictions: list[Jurisdiction]
    by_severity: list[tuple[str, int]]
    by_category: list[tuple[str, int]]
    by_folder: list[tuple[str, int]]
    by_file: list[tuple[str, list[Finding]]]
    rules: dict[str, list[Rule]]  # by id: one id can name several rows (AGT-001, SEC-002)
    changes: Changes | None
    paths: list[str] = field(default_factory=list)
    saved_scan: str | None = None  # the JSON file the report was made from, if not a fresh scan


def framework_of(reference: str, rows: Sequence[StatuteRow] = ()) -> tuple[str, str]:
    """(framework title, jurisdiction) of a reference id."""
    for prefix, title, _, where in _FRAMEWORKS:
        if reference.upper().startswith(prefix):
            return title, where
    for row in rows:
        if row.framework_id == reference:
            return row.statute_title, row.jurisdiction
    return OTHER_FRAMEWORK, "Unspecified"


# How a reference id outside the statutory table names its provision.
_PROVISIONS: tuple[tuple[re.Pattern[str], Callable[[re.Match[str]], str]], ...] = (
    (re.compile(r"EU-ART(\d+)", re.IGNORECASE), lambda m: f"Article {m[1]}"),
    (re.compile(r"OWASP-(LLM|ASI)(\d+)", re.IGNORECASE), lambda m: f"{m[1].upper()}{m[2]}"),
    (re.compile(r"NIST-AI-RMF-([A-Z]+)-([\d.]+)", re.IGNORECASE),
     lambda m: f"{m[1].capitalize()} {m[2]}"),
)


def article_of(reference: str) -> str:
    """A provision's name when the statutory table has no row for it:
    EU-ART52 is "Article 52", OWASP-LLM06 "LLM06", NIST-AI-RMF-MANAGE-2.4
    "Manage 2.4"; anything else is named by its id."""
    for pattern, name in _PROVISIONS:
        match = pattern.fullmatch(reference)
        if match:
            return name(match)
    return reference


def short_name(framework: str) -> str:
    """The framework's name as a chart label."""
    for _, title, short, _ in _FRAMEWORKS:
        if title == framework:
            return short
    return framework


def _severity_rank(severity: str) -> int:
    return SEVERITIES.index(severity) if severity in SEVERITIES else len(SEVERITIES)


def _order(findings: Iterable[Finding]) -> list[Finding]:
    return sorted(findings, key=lambda f: (f.file, f.line))


def _statutes(active: list[Finding], rows: Sequence[StatuteRow]) -> list[Statute]:
    grouped: dict[str, list[Finding]] = {}
    for finding in active:
        for ref in finding.references or (NO_REFERENCE,):
            grouped.setdefault(ref, []).append(finding)
    articles = {row.framework_id: row.primary_article for row in rows}
    statutes = [Statute(ref, framework_of(ref, rows)[0] if ref != NO_REFERENCE else OTHER_FRAMEWORK,
                        articles.get(ref) or article_of(ref), tuple(_order(items)),
                        ref in articles)
                for ref, items in grouped.items()]
    return sorted(statutes, key=lambda s: (s.framework, s.id))


def _jurisdictions(active: list[Finding], rows: Sequence[StatuteRow]) -> list[Jurisdiction]:
    """Each finding reaches the table's rows of its rules and of its
    references; a reference the table lacks still counts under the
    jurisdiction of its framework, without a penalty level."""
    per_row: dict[tuple[str, str, str, str, str], set[int]] = {}
    for index, finding in enumerate(active):
        listed = set()
        for row in rows:
            if row.rule_id in finding.rule_ids or row.framework_id in finding.references:
                key = (row.jurisdiction, row.framework_id, row.statute_title,
                       row.primary_article, row.penalty_level)
                per_row.setdefault(key, set()).add(index)
                listed.add(row.framework_id)
        for ref in finding.references:
            if ref not in listed:
                title, where = framework_of(ref, rows)
                per_row.setdefault((where, ref, title, article_of(ref), NOT_IN_TABLE),
                                   set()).add(index)
    places: dict[str, tuple[set[int], list[Provision]]] = {}
    for (where, ref, title, article, penalty), hits in sorted(per_row.items()):
        seen, provisions = places.setdefault(where, (set(), []))
        seen.update(hits)
        provisions.append(Provision(ref, title, article, penalty, len(hits)))
    return sorted((Jurisdiction(name, len(seen), tuple(provisions))
                   for name, (seen, provisions) in places.items()),
                  key=lambda j: (-j.findings, j.name))


def gone_entry(raw: Mapping[str, Any]) -> Finding:
    """A baseline entry that no longer occurs, as a finding without a line."""
    rule_ids = tuple(str(r) for r in raw.get("rule_ids", ()))
    return Finding(file=str(raw.get("file", "")), line=0, rule_ids=rule_ids, category="",
                   severity="", message=str(raw.get("message", "")), references=(),
                   line_content="", fingerprint=str(raw.get("fingerprint", "")))


def _changes(findings: Sequence[Finding], earlier: Mapping[str, Finding | None] | None,
             against: str, gone: Sequence[Finding] | None) -> Changes | None:
    if earlier is None:
        states = [f.baseline_state for f in findings if f.baseline_state]
        if not states:
            return None
        new = tuple(_order(f for f in findings if f.baseline_state == "new" and not f.suppressed))
        fixed = tuple(gone or ())
        return Changes("baseline", new, fixed, len(fixed) if gone is not None else -1,
                       sum(1 for f in findings if f.baselined and not f.suppressed))
    now = {f.fingerprint for f in findings}
    new = tuple(_order(f for f in findings if f.fingerprint not in earlier and not f.suppressed))
    left = [fp for fp in earlier if fp not in now]
    fixed = tuple(_order(f for f in (earlier[fp] for fp in left) if f is not None))
    unchanged = sum(1 for f in findings if f.fingerprint in earlier and not f.suppressed)
    return Changes(against, new, fixed, len(left), unchanged)


def _by_id(rules: Iterable[Rule]) -> dict[str, list[Rule]]:
    grouped: dict[str, list[Rule]] = {}
    for rule in rules:
        grouped.setdefault(rule.id, []).append(rule)
    return grouped


def rules_of(model: ReportModel, finding: Finding, rule_id: str) -> list[Rule]:
    """The rules a finding's rule id stands for: of the rows sharing that id,
    those that share a reference with the finding, else all of them."""
    rows = model.rules.get(rule_id, [])
    return [r for r in rows if set(r.references) & set(finding.references)] or rows


def _counted(counter: Counter[str]) -> list[tuple[str, int]]:
    return sorted(counter.items(), key=lambda kv: (-kv[1], kv[0]))


def build_model(document: ScanDocument, *, statute_rows: Sequence[StatuteRow] = (),
                earlier: Mapping[str, Finding | None] | None = None,
                earlier_kind: str = "earlier report", paths: Sequence[str] = (),
                gone: Sequence[Finding] | None = None,
                saved_scan: str | None = None) -> ReportModel:
    """`gone`: the baseline's entries that no longer occur, when the scan
    compared against a baseline (the fixed findings)."""
    findings = document.findings
    active = _order(f for f in findings if f.active)
    statutes = _statutes(active, statute_rows)
    frameworks: Counter[str] = Counter()
    for finding in active:
        frameworks.update({framework_of(ref, statute_rows)[0]
                           for ref in finding.references} or {OTHER_FRAMEWORK})
    severity = Counter(f.severity for f in active)
    by_file: dict[str, list[Finding]] = {}
    for finding in active:
        by_file.setdefault(finding.file, []).append(finding)
    return ReportModel(
        document=document,
        active=active,
        suppressed=_order(f for f in findings if f.suppressed),
        baselined=_order(f for f in findings if f.baselined and not f.suppressed),
        statutes=statutes,
        frameworks=_counted(frameworks),
        jurisdictions=_jurisdictions(active, statute_rows),
        by_severity=sorted(severity.items(), key=lambda kv: (_severity_rank(kv[0]), kv[0])),
        by_category=_counted(Counter(f.category or "uncategorised" for f in active)),
        by_folder=_counted(Counter(f.folder for f in active)),
        by_file=sorted(by_file.items()),
        rules=_by_id(document.rules),
        changes=_changes(findings, earlier, earlier_kind, gone),
        paths=list(paths),
        saved_scan=saved_scan,
    )
