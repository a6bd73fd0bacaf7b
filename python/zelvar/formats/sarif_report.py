"""`--format sarif`: SARIF 2.1.0, shaped for GitHub code scanning.

One rule per rule that was run, one result per finding under its most severe
rule, every rule id of the line in the result's properties. Suppressed lines
carry an in-source suppression; with a baseline, every result carries its
`baselineState`, and findings the baseline holds are listed as well, with an
external suppression naming the baseline file, so that code scanning closes
rather than forgets them.
"""

from __future__ import annotations

import os

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

from zelvar.formats.report import Report, has_commits

SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"
SARIF_VERSION = "2.1.0"
ROOT_BASE_ID = "SRCROOT"
FINGERPRINT_KEY = "zelvarFingerprint/v1"
LEVELS = {"critical": "error", "high": "error", "medium": "warning", "low": "note",
          "info": "note"}
# A result's `rank` (0.0 to 100.0, SARIF's priority of a result) from its
# confidence; the confidence itself is in its properties.
RANKS = {"high": "90.0", "medium": "60.0", "low": "30.0"}
# GitHub sorts and filters security alerts by this score (0.0 to 10.0).
SECURITY_SEVERITY = {"critical": "9.5", "high": "8.0", "medium": "5.5", "low": "3.0",
                     "info": "1.0"}


def pascal_case(title: str) -> str:
    words = "".join(c if c.isalnum() else " " for c in title).split()
    return "".join(word[:1].upper() + word[1:] for word in words)


# Bytes a URI path keeps as they are: unreserved characters and "/". The
# quoting is written here because urllib.parse and pathlib would be the
# slowest imports of `zelvar scan --format sarif` (they bring re, enum and
# ipaddress: 15 ms of its start-up here).
_URI_PLAIN = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-~/")


def _percent_encoded(raw: bytes) -> str:
    """`raw` with every byte outside _URI_PLAIN written as %XX, as
    urllib.parse.quote_from_bytes(raw, safe="/") writes it."""
    if all(b in _URI_PLAIN for b in raw):
        return raw.decode("ascii")
    return "".join(chr(b) if b in _URI_PLAIN else f"%{b:02X}" for b in raw)


def artifact_uri(relative_path: str) -> str:
    # Paths are "/"-separated already; everything else that is not a plain URI
    # character (spaces, "#", non-ASCII) is percent-encoded.
    return _percent_encoded(relative_path.encode("utf-8"))


def directory_uri(path: str) -> str:
    """The file URI of an absolute folder, ending in "/", as
    pathlib.Path(path).as_uri() writes it: "." and empty parts dropped, a
    leading "//" kept."""
    if not path.startswith("/"):
        raise ValueError("relative path can't be expressed as a file URI")
    lead = "//" if path.startswith("//") and not path.startswith("///") else "/"
    normal = lead + "/".join(part for part in path.split("/") if part not in ("", "."))
    uri = "file://" + _percent_encoded(os.fsencode(normal))
    return uri if uri.endswith("/") else uri + "/"


def _descriptor(rule: Any, report_id: str) -> dict[str, Any]:
    help_text = rule.help or rule.name
    return {
        "id": report_id,
        "name": pascal_case(rule.name),
        "shortDescription": {"text": rule.name},
        "fullDescription": {"text": getattr(rule, "message", "") or rule.name},
        "help": {"text": help_text,
                 "markdown": f"**{rule.name}** (`{rule.id}`)\n\n{help_text}\n\n"
                             f"Suppress a reviewed line with `zelvar: ignore[{rule.id}]`."},
        "defaultConfiguration": {"level": LEVELS.get(rule.severity, "warning")},
        "properties": {"zelvarRuleId": rule.id, "tags": [rule.category, *rule.references],
                       "security-severity": SECURITY_SEVERITY.get(rule.severity, "5.5"),
                       "severity": rule.severity, "source": rule.source},
    }


def _report_ids(rules: list[Any]) -> dict[int, str]:
    """A SARIF rule id per rule: its own id, or, where built-in rows share an
    id (AGT-001 and SEC-002 each cover two statutes), the id and its first
    reference ("SEC-002/OWASP-LLM03"), which keeps the two kinds of alert apart."""
    count: dict[str, int] = {}
    for rule in rules:
        count[rule.id] = count.get(rule.id, 0) + 1
    return {id(rule): (rule.id if count[rule.id] == 1 or not rule.references
                       else f"{rule.id}/{rule.references[0]}") for rule in rules}


def _primary(finding: Any, report_ids: dict[int, str]) -> str:
    """The SARIF rule a finding is filed under: the matched rule it is named
    after (its most severe; on a tie the later one), else its first rule id."""
    matched = [rule for rule in getattr(finding, "rules", []) if id(rule) in report_ids]
    named = [rule for rule in matched
             if rule.severity == finding.severity and rule.message == finding.message]
    if named or matched:
        return report_ids[id((named or matched)[-1])]
    return str(finding.rule_ids[0]) if finding.rule_ids else "UNKNOWN"


def _relative(path: str, base: str) -> str:
    return os.path.relpath(os.path.abspath(path), base).replace(os.sep, "/")


def _file_uri(report: Report, file: str, relative: bool = True) -> str:
    """A file's URI; a path that is not valid UTF-8 from its exact bytes."""
    raw = report.raw_paths.get(file)
    if raw is None:
        return artifact_uri(_relative(file, report.base) if relative else file)
    path = os.fsdecode(raw)
    return _percent_encoded(os.fsencode(_relative(path, report.base) if relative else path))


def log(report: Report) -> dict[str, Any]:
    """The SARIF log, its results as JSON text in pieces
    (formats.json_text.Items) that `layered` places as they are, one result
    per line."""
    rules = list(report.rules)
    report_ids = _report_ids(rules)
    index = {report_ids[id(rule)]: i for i, rule in enumerate(rules)}
    return {
        "$schema": SARIF_SCHEMA,
        "version": SARIF_VERSION,
        "runs": [{
            "tool": {"driver": {"name": "zelvar", "version": report.version,
                                "semanticVersion": report.version,
                                "rules": [_descriptor(rule, report_ids[id(rule)])
                                          for rule in rules]}},
            "originalUriBaseIds": {ROOT_BASE_ID: {"uri": directory_uri(report.base)}},
            "invocations": [{"executionSuccessful": True,
                             "toolExecutionNotifications": _skipped_notifications(report)}],
            "columnKind": "unicodeCodePoints",
            "results": _results(report, report_ids, index),
            "properties": {"filesScanned": report.files_scanned,
                           "linesScanned": report.lines_scanned,
                           "durationMs": report.duration_ms},
        }],
    }


def _results(report: Report, report_ids: dict[int, str], index: dict[str, int]) -> list[str]:
    """Each result's JSON text, in pieces (formats.json_text.Items), keys in
    this order: ruleId, level, message, locations, partialFingerprints,
    properties, rank, then ruleIndex, baselineState and suppressions where
    they apply.

    Findings of the same rules share everything but their place, line and
    fingerprint: that part is encoded once per set of rules, and a file's URI
    once per file. Building a dict per result and encoding it took 0.7 s for
    40,000 findings, fifteen times the scan (bench/bench_cli.py); the
    results are now written natively (_native.sarif_results) from the same
    shared parts, unless a record holds a field of another kind."""
    from zelvar import _native
    from zelvar.finding_rows import FindingRows, native_or_records
    from zelvar.formats.json_text import Items, encode, encode_int, encode_text, separator
    from zelvar.shown_text import native_shown

    in_source = encode({"kind": "inSource", "justification": "inline 'zelvar: ignore' marker"})
    external = encode({"kind": "external", "justification": f"in baseline {report.baseline_path}"})
    lead = separator(3)  # log, runs, run: results

    def shared_parts(finding: Any) -> tuple[str, str]:
        """The text before a result's URI, and after its fingerprint."""
        rule_id = _primary(finding, report_ids)
        head = (f'{{"ruleId": {encode_text(rule_id)}, '
                f'"level": {encode_text(LEVELS.get(finding.severity, "warning"))}, '
                f'"message": {{"text": {encode_text(finding.message)}}}, '
                f'"locations": [{{"physicalLocation": {{"artifactLocation": {{"uri": ')
        properties = encode({"ruleIds": list(finding.rule_ids), "category": finding.category,
                             "severity": finding.severity, "confidence": finding.confidence,
                             "references": list(finding.references)})
        tail = (f'}}, "properties": {properties}, "rank": {RANKS.get(finding.confidence, "-1.0")}'
                + (f', "ruleIndex": {index[rule_id]}' if rule_id in index else ""))
        return head, tail

    def file_part(file: str) -> str:
        """A file's URI and what follows it up to the line number."""
        return (encode_text(_file_uri(report, file))
                + f', "uriBaseId": "{ROOT_BASE_ID}"}}, "region": {{"startLine": ')

    fingerprint_lead = f'}}}}}}}}], "partialFingerprints": {{"{FINGERPRINT_KEY}": '
    findings = native_or_records(report.findings)
    parts: Any = shared_parts
    if isinstance(report.findings, FindingRows) and findings is report.findings.native:
        # Rows: the writer names the row whose record stands for its set of rules.
        parts = lambda index: shared_parts(report.findings.record(index))  # noqa: E731
    shown = native_shown(report.show_secrets)
    # Findings of a history carry their commit: written below.
    written = None if has_commits(report.findings) else _native.sarif_results(
        findings, report.states, lead, parts, file_part, in_source, external, fingerprint_lead, shown)
    if written is not None:
        return Items(written)
    # (head, tail) of each set of rules, and each file's URI, as JSON text.
    shared: dict[tuple[object, ...], tuple[str, str]] = {}
    uris: dict[str, str] = {}
    items = Items()
    add = items.extend
    states = report.states
    is_secret, shown_line, _ = shown
    for position, finding in enumerate(report.findings):
        rules = getattr(finding, "rules", ())
        key = (finding.severity, finding.confidence, finding.message, finding.category, len(finding.rule_ids),
               *finding.rule_ids, *finding.references, *map(id, rules))
        parts = shared.get(key)
        if parts is None:
            parts = shared[key] = shared_parts(finding)
        uri = uris.get(finding.file)
        if uri is None:
            uri = uris[finding.file] = file_part(finding.file)
        head, tail = parts
        commit = getattr(finding, "commit", None)
        if commit is not None:  # in the properties; the fingerprint leaves it out
            tail = tail.replace('"properties": {', f'"properties": {{"commit": {encode(commit.to_json())}, ', 1)
        add((lead, head, uri, encode_int(finding.line), ', "snippet": {"text": ',
             encode_text(shown_line(finding.line_content, is_secret(finding.category, rules),
                                    rules)),
             fingerprint_lead,
             encode_text(finding.fingerprint), tail))
        state = None if states is None else states[position]
        if state is not None:
            add((', "baselineState": ', encode_text(state)))
        if finding.suppressed or state == "unchanged":
            marks = [in_source] if finding.suppressed else []
            if state == "unchanged":
                marks.append(external)
            add((', "suppressions": [', ", ".join(marks), "]"))
        items.append("}")
    return items


def _skipped_notifications(report: Report) -> list[dict[str, Any]]:
    """A note for every file that was not scanned, and why: nothing is
    skipped silently."""
    return [{"level": "note",
             "message": {"text": f"not scanned: {skipped.file} ({skipped.reason})"},
             "locations": [{"physicalLocation":
                            {"artifactLocation": {"uri": _file_uri(report, skipped.file,
                                                                   relative=False)}}}],
             "descriptor": {"id": "skipped-file"}}
            for skipped in report.skipped]
