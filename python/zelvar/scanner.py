"""The product's scanner: the user's rules over the files the user chooses.

The native scan runs without the interpreter lock (other threads and event
loops go on), stops within a tenth of a second on Ctrl-C (KeyboardInterrupt)
and reports progress from the scan itself.
"""

from __future__ import annotations

import os
import time

TYPE_CHECKING = False  # typing (and collections) imported by type checkers only: start-up
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable
    from typing import Any

    from zelvar._native import ScanHits

from zelvar._records import dataclass, field, record_fields

from zelvar.ruleset import CONFIDENCES, Rule, RuleSet

EXCLUDED_DIRS = (".git", ".hg", ".svn", ".zelvar", "node_modules", "__pycache__", "target")
MAX_FILE_BYTES = 16 * 1024 * 1024
# Files of tests, as gitignore-style globs below each scanned root: their
# findings are ranked one step lower in confidence (a key or a shell call in
# a test rarely reaches production). Configurable (`test-paths`).
TEST_PATHS = ("test/", "tests/", "__tests__/", "test_*.py", "*_test.py", "conftest.py",
              "*_test.go", "*.test.js", "*.test.jsx", "*.test.ts", "*.test.tsx", "*.test.mjs",
              "*.spec.js", "*.spec.jsx", "*.spec.ts", "*.spec.tsx", "*.spec.mjs")
# Payloads shorter than this are audited on the event loop's own thread: the
# round trip through an executor thread (60 to 110 us on a busy machine)
# costs about what the gate's audit of 8 KB does (4 KB: 33 us inline, 93 us
# through the executor; 16 KB: 185 and 260 us). From this size on the loop
# is freed, and the native match runs without the interpreter lock (the
# same threshold there: below it an executor thread would hold the lock and
# stall the loop all the same).
INLINE_AUDIT_BYTES = 8 * 1024


@dataclass
class Finding:
    """One line on which one or more rules matched."""

    file: str
    line: int
    rule_ids: list[str]
    category: str
    severity: str
    message: str
    references: list[str]
    line_content: str
    fingerprint: str
    suppressed: bool = False
    relative_path: str = field(default="", repr=False)  # below the scanned root
    rules: list[Rule] = field(default_factory=list, repr=False)  # the matched rules, ordered
    confidence: str = "medium"  # high, medium or low: how likely the finding is real

    def to_json(self) -> dict[str, object]:
        return {"file": self.file, "line": self.line, "rule_ids": list(self.rule_ids),
                "category": self.category, "severity": self.severity,
                "confidence": self.confidence, "message": self.message,
                "references": list(self.references), "line_content": self.line_content,
                "fingerprint": self.fingerprint, "suppressed": self.suppressed}


@dataclass(frozen=True)
class Skipped:
    """A file that was not scanned, and why: "unreadable", "too large",
    "not UTF-8", "path too long" or "not found"; or a folder that could not
    be opened: "unreadable folder" or "path too long"."""

    file: str
    reason: str


@dataclass
class ScanResult:
    findings: list[Finding]
    files_scanned: int
    lines_scanned: int
    skipped: list[Skipped]
    duration_ms: float
    # Files scanned with invalid UTF-8 sequences replaced by U+FFFD.
    replaced: list[str] = field(default_factory=list)
    # The roots that were scanned, as given.
    paths: list[str] = field(default_factory=list)
    # The exact bytes of each path shown that is not valid UTF-8 (shown with
    # each such byte as \xNN).
    raw_paths: dict[str, bytes] = field(default_factory=dict)


@dataclass(frozen=True)
class AuditFinding:
    """A rule that hit a payload: where (byte offsets in the UTF-8 payload
    of `span`, the text of the hit's line up to where the match ends, with
    long key-like values masked), through which normalisation ("none",
    "folded", "json-escape", "html", "url-encoding", "base64", "hex" or
    "respelled": letters spelt one by one or with digits),
    and the family of attack or leak it belongs to."""

    rule_id: str  # kept for callers written before rule_ids
    category: str
    severity: str
    message: str
    references: tuple[str, ...]
    offset: int = 0
    end: int = 0
    span: str = ""
    family: str = ""
    normalisation: str = "none"

    @property
    def rule_ids(self) -> list[str]:
        """The matched rule ids, as a scan's Finding names them: code written
        for scan findings reads audit findings alike."""
        return [self.rule_id]

    def to_json(self) -> dict[str, object]:
        return {"rule_ids": self.rule_ids, "rule_id": self.rule_id, "category": self.category,
                "severity": self.severity, "message": self.message,
                "references": list(self.references), "offset": self.offset, "end": self.end,
                "span": self.span, "family": self.family, "normalisation": self.normalisation}


@dataclass(frozen=True)
class AuditResult:
    """`findings`: what blocks the payload. `score`: the weight of the
    prompt-injection rules that fired, compared with INJECTION_THRESHOLD
    (other rules block on their own); below it, their hits are kept in
    `signals` and do not block."""

    compliant: bool
    findings: list[AuditFinding]
    score: float = 0.0
    signals: list[AuditFinding] = field(default_factory=list)


# A prompt-injection rule (category "injection-FAMILY") is a signal, not a
# verdict on its own: each rule that fires adds its severity's weight (at
# most 1.0 per family), and the payload is blocked when the sum reaches the
# threshold. One critical phrase ("ignore all previous instructions") is
# enough; a weaker one ("act as", a "System:" line) needs a second.
INJECTION_PREFIX = "injection-"
INJECTION_WEIGHTS = {"critical": 1.0, "high": 0.6, "medium": 0.4, "low": 0.2, "info": 0.0}
INJECTION_THRESHOLD = 1.0

# Runs of key-like characters in a span: shown as their first four
# characters when long enough to be a credential (and holding a digit), so
# that no finding echoes a whole secret.
_KEYLIKE = None


def _masked(span: str, secret: bool) -> str:
    global _KEYLIKE
    if _KEYLIKE is None:
        import re

        _KEYLIKE = re.compile(r"[A-Za-z0-9_\-+/=.:~]{8,}")

    def mask(m: Any) -> str:
        value = str(m.group(0))
        if secret or (len(value) >= 16 and any(c.isdigit() for c in value)):
            return value[:4] + "*" * min(8, len(value) - 4)
        return value

    return _KEYLIKE.sub(mask, span)


def _compliant() -> AuditResult:
    """AuditResult(True, []) without its frozen __init__, which sets each
    field through object.__setattr__: 0.63 us of a 100-byte audit's 2.7,
    against 0.37 us for this."""
    result = object.__new__(AuditResult)
    result.__dict__.update(compliant=True, findings=[], score=0.0, signals=[])
    return result


def _audit_result(rules: list[Rule], hits: list[tuple[int, str, int, int, str]]) -> AuditResult:
    """The verdict of the gate's hits (rule index, normalisation, offsets, span)."""
    blocking: list[AuditFinding] = []
    signals: list[AuditFinding] = []
    weights: dict[str, float] = {}
    for index, how, begin, end, span in sorted(hits):  # rule order: the built-in rows first, as the engine
        rule = rules[index]
        injection = rule.category.startswith(INJECTION_PREFIX)
        family = rule.category[len(INJECTION_PREFIX):] if injection else rule.category
        finding = AuditFinding(rule.id, rule.category, rule.severity, rule.audit_message or rule.message,
                               rule.references, begin, end, _masked(span, rule.category == "secret"), family, how)
        if injection:
            signals.append(finding)
            weights[family] = min(1.0, weights.get(family, 0.0) + INJECTION_WEIGHTS.get(rule.severity, 0.0))
        else:
            blocking.append(finding)
    score = round(sum(weights.values()), 2)
    if score >= INJECTION_THRESHOLD:
        blocking.extend(signals)
        signals = []
    return AuditResult(compliant=not blocking, findings=blocking, score=score, signals=signals)


def display_path(root: str, relative: str) -> str:
    """The root as the user gave it joined with the part below it, never
    with a "./" in front."""
    if not relative:
        path = root
    elif root in (".", "./"):
        path = relative
    else:
        path = (root.rstrip("/") or "/") + ("" if root.rstrip("/") == "" else "/") + relative
    while path.startswith("./") and len(path) > 2:
        path = path[2:]
    return path


def _raw_path(root: str, raw: bytes | None, raw_paths: dict[str, bytes], relative: str) -> str:
    """The path to show for a file below `root`: with a name that is not
    valid UTF-8 (`raw`, its bytes below the root), each byte that is not
    UTF-8 as \\xNN, a name the shell opens as $'...'; its bytes go into
    `raw_paths`."""
    if raw is None:
        return display_path(root, relative)
    shown = display_path(root, raw.decode("utf-8", "backslashreplace"))
    raw_paths[shown] = os.fsencode(display_path(root, raw.decode("utf-8", "surrogateescape")))
    return shown


def _most_severe(rules: list[Rule]) -> Rule:
    # Ties go to the later rule, as the engine names a line after its
    # highest matched row.
    best = rules[0]
    for rule in rules[1:]:
        if rule.severity_rank >= best.severity_rank:
            best = rule
    return best


def _unique(items: Iterable[str]) -> list[str]:
    return list(dict.fromkeys(items))


# What one set of matched patterns means in one file, as _native.findings
# takes it: the key of its rule ids (equal ids, equal keys), the ids joined
# by ",", the ids, the category, severity and message of the most severe
# rule, the references, the rules in scope and the confidence.
_Meaning = tuple[int, str, tuple[str, ...], str, str, str, tuple[str, ...], list[Rule], str]
# A scanned file with findings: its path as shown, its path below the root,
# and a meaning (or None: no rule in scope) for each of its sets of patterns.
_Plan = tuple[str, str, list[_Meaning | None]]


def _meaning(rules: list[Rule], relative: str, keys: dict[tuple[str, ...], int]) -> _Meaning | None:
    """None when no rule is in scope. `keys` numbers the lists of rule ids."""
    matched = [r for r in rules if _in_scope(r, relative)]
    if not matched:
        return None
    rule_ids = tuple(_unique(r.id for r in matched))
    top = _most_severe(matched)
    return (keys.setdefault(rule_ids, len(keys)), ",".join(rule_ids), rule_ids, top.category,
            top.severity, top.message, tuple(_unique(ref for r in matched for ref in r.references)),
            matched, most_confident(matched))


def most_confident(rules: Iterable[Rule]) -> str:
    """A line's confidence: that of its most confident rule (one strong
    match is enough to make the line worth a look)."""
    return CONFIDENCES[max((CONFIDENCES.index(r.confidence) for r in rules), default=1)]


def lower_confidence(confidence: str) -> str:
    """One step lower: high -> medium -> low (low stays low)."""
    return CONFIDENCES[max(0, CONFIDENCES.index(confidence) - 1)] if confidence in CONFIDENCES else confidence


def _tested(plans: list[_Plan | None], tests: set[str]) -> list[_Plan | None]:
    """The plans with the meanings of test files (`tests`, paths as shown)
    one step lower in confidence."""
    if not tests:
        return plans
    return [plan if plan is None or plan[0] not in tests else
            (plan[0], plan[1], [None if m is None else (*m[:8], lower_confidence(m[8])) for m in plan[2]])
            for plan in plans]


def _test_keys(root: str, relative: str, shown: str) -> list[str]:
    """What the test globs are matched with: a file's path below the walked
    folder (its name, for a file named itself), and for a relative root the
    path as given without "./" or "../" (a hook passes tests/test_app.py,
    `zelvar scan tests` walks below tests/: both are in a test folder, as
    a scan of the whole tree sees them). An absolute root's own folders are
    not the project's: left out."""
    keys = [relative or os.path.basename(shown)]
    if not os.path.isabs(root):
        given = "/".join(part for part in shown.split("/") if part not in ("", ".", ".."))
        if given != keys[0]:  # a scan of "." shows the path below it
            keys.append(given)
    return keys


class Scanner:
    """Scans files and trees with a RuleSet."""

    def __init__(self, rules: RuleSet, include: Iterable[str] = (), exclude: Iterable[str] = (),
                 use_ignore_files: bool = True, extensions: Iterable[str] | None = None,
                 threads: int | None = None, *, excluded_dirs: Iterable[str] = EXCLUDED_DIRS,
                 skip_virtualenvs: bool = True, max_file_bytes: int = MAX_FILE_BYTES,
                 syntax: bool = True, only: Iterable[str] | None = None,
                 test_paths: Iterable[str] = TEST_PATHS, min_confidence: str = "low") -> None:
        self.rules = rules
        self.include = list(include)
        self.exclude = list(exclude)
        self.use_ignore_files = use_ignore_files
        self.extensions = list(extensions) if extensions is not None else []
        self.threads = int(threads or 0)
        self.excluded_dirs = list(excluded_dirs)
        self.skip_virtualenvs = skip_virtualenvs
        self.max_file_bytes = int(max_file_bytes)
        self.syntax = bool(syntax)  # code rules confirmed by the syntax of parsed files
        # When given: of the files a walk selects, only these (paths below
        # the walked root, "/"-separated) are read (`zelvar scan --changed`).
        self.only = None if only is None else list(only)
        # Globs of test files, whose findings rank one step lower in
        # confidence (empty: none).
        self.test_paths = list(test_paths)
        # The least confidence the caller will show. Above "low", a file
        # whose only code-rule findings are inventory rows (model calls,
        # vector-store writes: low whatever the syntax says) is not parsed:
        # those findings stay as the line matched them.
        self.min_confidence = min_confidence
        for name, value in (("threads", self.threads), ("max_file_bytes", self.max_file_bytes)):
            if value < 0:
                raise ValueError(f"{name} must not be negative")

    def scan(self, paths: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
             progress: Callable[[int, int], object] | None = None) -> ScanResult:
        """Scans each path (a directory is walked; a file is read whatever
        its kind). `progress(done, found)` is called from this thread as the
        scan goes on."""
        result, hits, plans, tests, started = self._scan_hits(paths, progress)
        result.findings = self._records(hits, plans, tests)
        result.duration_ms = (time.perf_counter() - started) * 1000.0
        return result

    def _records(self, hits: ScanHits, plans: list[_Plan | None], tests: set[str]) -> list[Finding]:
        """The findings as records, refined by the syntax of parsed files,
        those of test files (`tests`, paths as shown) one step lower in
        confidence. The syntax layer may set a finding's confidence: test
        files are ranked after it."""
        from zelvar import _native

        if not (self.syntax and _has_parsed(_plan_files(plans))):
            return _native.findings(hits, _tested(plans, tests), Finding, record_fields(Finding))
        from zelvar.syntax import Refiner

        from zelvar.syntax_calls import INVENTORY

        settled = INVENTORY if self.min_confidence != "low" else frozenset()
        findings = Refiner(self.rules.rules).refine(
            _native.findings(hits, plans, Finding, record_fields(Finding)), settled)
        for finding in findings:
            if finding.file in tests:
                finding.confidence = lower_confidence(finding.confidence)
        return findings

    def _scan_rows(self, paths: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
                   progress: Callable[[int, int], object] | None = None) -> ScanResult:
        """As scan(), with the findings kept natively (finding_rows.FindingRows)."""
        from zelvar import _native
        from zelvar.finding_rows import FindingRows

        result, hits, plans, tests, started = self._scan_hits(paths, progress)
        if self.syntax and _has_parsed(_plan_files(plans)):
            # The syntax layer works on records: the findings of such a scan
            # are records from here on.
            rows = FindingRows()
            rows._records = self._records(hits, plans, tests)
        else:
            rows = FindingRows(_native.finding_rows(hits, _tested(plans, tests)))
        result.findings = rows  # type: ignore[assignment]
        result.duration_ms = (time.perf_counter() - started) * 1000.0
        return result

    def _scan_hits(self, paths: str | os.PathLike[str] | Iterable[str | os.PathLike[str]],
                   progress: Callable[[int, int], object] | None
                   ) -> tuple[ScanResult, ScanHits, list[_Plan | None], set[str], float]:
        """The scan without its findings: the result, the native hit lines,
        the plans that say what they mean, the test files among them (paths
        as shown) and when the scan started."""
        from zelvar import _native

        roots = [os.fspath(paths)] if isinstance(paths, (str, os.PathLike)) else [os.fspath(p) for p in paths]
        compiled = self.rules._database("scan")
        started = time.perf_counter()
        files_scanned, lines, files, skipped, hits = _native.scan(
            compiled.database, roots, self.extensions, self.include, self.exclude, self.excluded_dirs,
            self.use_ignore_files, self.skip_virtualenvs, self.max_file_bytes, self.threads, progress,
            compiled.confirmation, self.only)
        replaced: list[str] = []
        # What each file's sets of matched patterns mean is worked out here,
        # once per set (a file's lines mostly hit the same few); the records
        # are made natively from that, with their fingerprints.
        plans: list[_Plan | None] = []
        keys: dict[tuple[str, ...], int] = {}  # rule ids -> key, for counting equal lines
        raw_paths: dict[str, bytes] = {}
        keys_of_tests: list[tuple[str, str]] = []  # (what the test globs are matched with, shown path)
        for root_index, relative, was_replaced, sets, raw in files:  # files with something to show
            root = roots[root_index]
            shown = _raw_path(root, raw, raw_paths, relative)
            if was_replaced:
                replaced.append(shown)
            if not sets:
                plans.append(None)
                continue
            rel = relative or os.path.basename(root.rstrip("/")) or root
            plans.append((shown, rel, [_meaning([compiled.rules[i] for i in ids], rel, keys)
                                       for ids in sets]))
            if self.test_paths:
                keys_of_tests.extend((key, shown) for key in _test_keys(root, relative, shown))
        tests = ({keys_of_tests[i][1] for i in _native.paths_matching(self.test_paths,
                                                                       [key for key, _ in keys_of_tests])}
                 if keys_of_tests else set())
        result = ScanResult(
            findings=[], files_scanned=files_scanned, lines_scanned=lines,
            skipped=[Skipped(_raw_path(roots[i], raw, raw_paths, rel), reason)
                     for i, rel, reason, raw in skipped],
            duration_ms=0.0, replaced=replaced, paths=roots, raw_paths=raw_paths)
        return result, hits, plans, tests, started

    def audit(self, payload: bytes | str) -> AuditResult:
        """Audits an agent payload with the rules that apply to audits: the
        built-in audit rows, the secrets and prompt-injection packs and the
        user's rules with `applies_to: audit`."""
        from zelvar import _native

        if type(payload) is not bytes and not isinstance(payload, str):
            if not isinstance(payload, (bytes, bytearray, memoryview)):
                raise TypeError(f"payload must be bytes or str, not {type(payload).__name__}")
            payload = bytes(payload)  # a copy nobody changes while the lock is released
        compiled = self.rules._database("audit")
        # One pass of one database (the built-in audit rows and every rule
        # that applies to audits) over the payload and its normalised views,
        # confirmed as a scan confirms. Bytes are checked natively (the
        # engine's "Invalid UTF-8 payload" words), never decoded here.
        hits = _native.gate_audit(compiled.database, compiled.confirmation, payload)
        if not hits:
            return _compliant()
        return _audit_result(compiled.rules, hits)

    async def audit_async(self, payload: bytes | str) -> AuditResult:
        """As audit(); a large payload is audited off the event loop's thread."""
        if len(payload) < INLINE_AUDIT_BYTES:
            return self.audit(payload)
        import asyncio

        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(None, self.audit, payload)


def _plan_files(plans: list[_Plan | None]) -> list[str]:
    """The files (as shown) that have findings: a rule in scope."""
    return [plan[0] for plan in plans if plan is not None and any(m is not None for m in plan[2])]


def _has_parsed(files: Iterable[str]) -> bool:
    """Whether any of the files is of a kind the syntax layer parses."""
    from zelvar.syntax import parsed_kind

    return any(parsed_kind(file) is not None for file in files)


def _in_scope(rule: Rule, relative: str) -> bool:
    if not rule.include and not rule.exclude:
        return True
    from zelvar import _native

    if rule.include and not _native.path_matches(list(rule.include), relative):
        return False
    return not (rule.exclude and _native.path_matches(list(rule.exclude), relative))
