"""Rules: the built-in rows and the rules of .zelvar files, checked loudly.

A rule file that the engine's `load_rules_from_dir` accepts stays valid and
is read the same way (the native reader is the engine's); the keys the
product adds are checked here. Anything that keeps a rule from running as
written is an error diagnostic naming the file, the line, the rule id and
the reason, and `RuleSet.load` refuses the whole set: whoever wrote a rule
must know when it does not run.
"""

from __future__ import annotations

import os
from zelvar._records import dataclass, field, from_fields, replace

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any, Iterable, Literal

SEVERITIES = ("info", "low", "medium", "high", "critical")
SEVERITY_ALIASES = {"error": "high", "warning": "medium", "note": "low"}
# How likely a rule's finding is a real problem, lowest first. A rule
# without `confidence:` is medium; the shipped packs rate theirs (a key
# with its provider's prefix: high; a model call that is only worth
# listing: low).
CONFIDENCES = ("low", "medium", "high")
APPLIES_TO = ("scan", "audit")
PACKS_DIR = os.path.join(os.path.dirname(os.path.realpath(__file__)), "packs")


def shipped(path: str) -> bool:
    """Whether a rule file is one of the packs shipped with zelvar: their
    patterns are ours and reviewed, and skip the written-out size bound that
    guards against rule files from others (every other limit holds)."""
    # The packs are listed below PACKS_DIR itself (already a real path): a
    # prefix test, without a realpath's system calls per rule on every load.
    return path.startswith(PACKS_DIR + os.sep)

_ENGINE_KEYS = {"id", "name", "category", "description", "severity", "runtime_pattern", "primitives"}
_PRODUCT_KEYS = {"message", "references", "help", "applies_to", "enabled", "paths", "confirm", "context",
                 "confidence"}
# Where a rule's match counts: anywhere on the line, or only in code (see zelvar.syntax).
CONTEXTS = ("any", "code")
_CONFIRM_KEYS = {"pattern", "group", "min_entropy", "min_length", "placeholders", "not_pattern", "checksum"}
_TRUE = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"}
_MAX_NUMBER = 2**31 - 1  # what the native confirmation takes
_FALSE = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"}

# The built-in rows as rules: the engine reports every row's findings with
# severity "error" (read as high); the hardcoded-secret row is a secret.
_BUILTIN_SEVERITY = SEVERITY_ALIASES["error"]
_SECRET_ROW = 4


def _builtin_category(index: int, reference: str) -> str:
    if index == _SECRET_ROW:
        return "secret"
    return "compliance" if reference.startswith("EU-") else "security"


_AUDITED_ROWS = 5  # rows 0-4 are the payload audit's rows too


@dataclass(frozen=True)
class Diagnostic:
    """Why a rule cannot be used as written (level "error"), or a note."""

    file: str
    line: int
    rule_id: str
    reason: str
    level: Literal["error", "warning"] = "error"

    def __str__(self) -> str:
        where = f"{self.file}:{self.line}" if self.line else self.file
        rule = f" rule {self.rule_id}:" if self.rule_id else ""
        return f"{where}: {self.level}:{rule} {self.reason}"


class RuleError(Exception):
    """Rules that cannot be used; `diagnostics` lists every problem."""

    def __init__(self, diagnostics: list[Diagnostic]) -> None:
        self.diagnostics = diagnostics
        errors = [d for d in diagnostics if d.level == "error"]
        super().__init__("\n".join(str(d) for d in errors) or "rules cannot be used")


@dataclass(frozen=True)
class ConfirmSpec:
    """The exact second check of a hit line (see the README)."""

    pattern: str = ""
    group: str = ""
    min_entropy: float = 0.0
    min_length: int = 0
    placeholders: bool = False
    not_pattern: str = ""
    checksum: str = ""  # a checksum the value carries: "" or "crc32_base62"


@dataclass(frozen=True)
class Rule:
    id: str
    name: str
    category: str
    severity: str
    message: str
    references: tuple[str, ...]
    help: str
    source: str  # "builtin", or "FILE:LINE"
    applies_to: tuple[str, ...]
    enabled: bool
    pattern: str | None = None
    description: str = ""
    include: tuple[str, ...] = ()
    exclude: tuple[str, ...] = ()
    confirm: ConfirmSpec | None = None
    builtin_row: int | None = None
    audit_message: str = ""  # the violation text of a built-in audit row
    context: str = "any"  # "code": a match in a comment, string or import is no finding
    confidence: str = "medium"  # one of CONFIDENCES
    pattern_line: int = field(default=0, repr=False, compare=False)  # where runtime_pattern is written

    @property
    def severity_rank(self) -> int:
        return SEVERITIES.index(self.severity)

    @property
    def runs(self) -> bool:
        """Whether the rule has anything to match with."""
        return self.enabled and (self.pattern is not None or self.builtin_row is not None)


# The built-in rows that describe code: the agent-behaviour and record-keeping
# switches (AGT-001, RBI-007: a name in a docstring or `__all__` sets
# nothing), shell, model call, vector-store write.
_BUILTIN_CODE_ROWS = (0, 1, 2, 5, 6, 7)
# The confidence of each built-in row. Every model call (ALN-001) and every
# vector-store write (SEC-002/OWASP-LLM03) is an inventory of where the
# rules apply rather than a problem found: low, unless the syntax of the
# code shows more. The generic api_key/bearer row is medium: its value is
# confirmed, but has no provider's format.
_BUILTIN_CONFIDENCE = ("medium", "medium", "medium", "medium", "medium", "medium", "low", "low")


def builtin_rules() -> list[Rule]:
    from zelvar import _native
    from zelvar.scan_rules import BUILTIN_HELP

    rules = []
    for index, rule_id, reference, title, pattern, audit in _native.builtin_rows():
        rules.append(Rule(
            id=rule_id, name=title, category=_builtin_category(index, reference),
            severity=_BUILTIN_SEVERITY, message=title,
            references=(reference,), help=BUILTIN_HELP[index], source="builtin",
            applies_to=("scan", "audit") if index < _AUDITED_ROWS else ("scan",), enabled=True,
            pattern=None, description=BUILTIN_HELP[index], builtin_row=index,
            audit_message=audit[1] if audit else "",
            context="code" if index in _BUILTIN_CODE_ROWS else "any",
            confidence=_BUILTIN_CONFIDENCE[index] if index < len(_BUILTIN_CONFIDENCE) else "medium"))
    return rules


# ---- reading rule files -------------------------------------------------------


class _FileReader:
    """Checks the product keys of one file's rules, collecting diagnostics."""

    def __init__(self, path: str, diagnostics: list[Diagnostic], thorough: bool = False) -> None:
        self.path = path
        self.diagnostics = diagnostics
        self.thorough = thorough
        self.shipped = shipped(path)
        self.errors = 0
        # (rule id, pattern, line) of the rules refused for other reasons:
        # their patterns are checked all the same.
        self.refused_patterns: list[tuple[str, str, int]] = []

    def error(self, line: int, rule_id: str, reason: str) -> None:
        self.errors += 1
        self.diagnostics.append(Diagnostic(self.path, line, rule_id, reason, "error"))

    def warning(self, line: int, rule_id: str, reason: str) -> None:
        self.diagnostics.append(Diagnostic(self.path, line, rule_id, reason, "warning"))

    def read(self) -> list[Rule]:
        """The file's usable rules; every problem of the file is a
        diagnostic, those of the rules the engine's reading rejects too."""
        from zelvar import _native

        first = len(self.diagnostics)
        result = _native.read_rule_file(self.path)
        for line, rule_id, reason in result["faults"]:
            self.error(line, rule_id, reason)
        rules = [rule for rule in (self.rule(*item) for item in result["rules"]) if rule is not None]
        rules = self.check_patterns(rules)
        self.diagnostics[first:] = sorted(self.diagnostics[first:], key=lambda d: d.line)
        return rules

    def check_patterns(self, rules: list[Rule]) -> list[Rule]:
        """Drops the rules whose pattern cannot be used, with a diagnostic
        each (the patterns of rules refused otherwise too); one native call
        for the whole file."""
        from zelvar import _native

        checked = [r for r in rules if r.pattern is not None and r.enabled]
        items = [(r.id, r.pattern or "", r.pattern_line) for r in checked] + self.refused_patterns
        problems = _native.check_patterns([pattern for _, pattern, _ in items], self.thorough,
                                          [self.shipped] * len(items))
        refused = set()
        for index, ((rule_id, _, line), problem) in enumerate(zip(items, problems)):
            if problem is not None:
                self.error(line, rule_id, f"pattern refused: {problem}")
                if index < len(checked):
                    refused.add(id(checked[index]))
        return [r for r in rules if id(r) not in refused]

    def texts(self, value: Any, line: int, rule_id: str, key: str) -> tuple[str, ...] | None:
        if isinstance(value, str):
            return (value,)
        if isinstance(value, list) and all(isinstance(v, str) for v in value):
            return tuple(value)
        self.error(line, rule_id, f"'{key}' must be a text or a list of texts")
        return None

    def text(self, value: Any, line: int, rule_id: str, key: str) -> str | None:
        if value is None or isinstance(value, str):
            return value
        self.error(line, rule_id, f"'{key}' must be a text")
        return None

    def flag(self, value: Any, line: int, rule_id: str, key: str) -> bool | None:
        if isinstance(value, str) and value in _TRUE:
            return True
        if isinstance(value, str) and value in _FALSE:
            return False
        self.error(line, rule_id, f"'{key}' must be true or false, not {_shown(value)}")
        return None

    def number(self, value: Any, line: int, rule_id: str, key: str, kind: type) -> Any:
        import math

        try:
            if not isinstance(value, str):
                raise TypeError
            number = kind(value)
            if not 0 <= number <= _MAX_NUMBER or not math.isfinite(number):
                raise ValueError
            return number
        except (TypeError, ValueError):
            self.error(line, rule_id, f"'{key}' must be a non-negative "
                                      f"{'whole number' if kind is int else 'number'} "
                                      f"(at most {_MAX_NUMBER:,}), not {_shown(value)}")
            return None

    def rule(self, line: int, engine: dict[str, Any], raw: dict[str, Any] | None,
             lines: dict[str, int], usable: bool = True) -> Rule | None:
        """The rule, or None when it cannot be used; a rule the engine's
        reading rejects (`usable` false) still has its product keys checked,
        so that one run names every problem."""
        rule_id = engine["id"]
        errors_before = self.errors

        def at(key: str) -> int:
            return int(lines.get(key, line))

        severity = engine["severity"].strip().lower() if usable else "medium"
        if severity in SEVERITY_ALIASES:
            severity = SEVERITY_ALIASES[severity]
        elif severity not in SEVERITIES:
            self.warning(at("severity"), rule_id,
                         f"unknown severity {engine['severity']!r} read as medium "
                         f"(use one of {', '.join(SEVERITIES)})")
            severity = "medium"
        if raw is None:  # engine keys only, the common case: nothing of the product's to check
            return Rule(
                pattern_line=at("runtime_pattern"), id=rule_id, name=engine["name"],
                category=engine["category"] or "custom", severity=severity, message=engine["name"],
                references=(), help="", source=f"{self.path}:{line}", applies_to=("scan",),
                enabled=True, pattern=engine["runtime_pattern"],
                description=engine["description"] or "")
        for key in raw:
            if key not in _ENGINE_KEYS and key not in _PRODUCT_KEYS:
                self.warning(at(key), rule_id, f"unknown key '{key}' is ignored")
        message = self.text(raw.get("message"), at("message"), rule_id, "message")
        help_text = self.text(raw.get("help"), at("help"), rule_id, "help")
        references = (self.texts(raw["references"], at("references"), rule_id, "references")
                      if raw.get("references") is not None else ())
        applies_to: tuple[str, ...] | None = ("scan",)
        if raw.get("applies_to") is not None:
            applies_to = self.texts(raw["applies_to"], at("applies_to"), rule_id, "applies_to")
            for target in applies_to or ():
                if target not in APPLIES_TO:
                    self.error(at("applies_to"), rule_id,
                               f"'applies_to' takes scan and audit, not {target!r}")
        enabled = True
        if raw.get("enabled") is not None:
            enabled = bool(self.flag(raw["enabled"], at("enabled"), rule_id, "enabled"))
        include: tuple[str, ...] | None = ()
        exclude: tuple[str, ...] | None = ()
        paths = raw.get("paths")
        if paths is not None:
            if not isinstance(paths, dict) or set(paths) - {"include", "exclude"}:
                self.error(at("paths"), rule_id, "'paths' must be a mapping of include and exclude")
            else:
                if paths.get("include") is not None:
                    include = self.texts(paths["include"], at("paths"), rule_id, "paths.include")
                if paths.get("exclude") is not None:
                    exclude = self.texts(paths["exclude"], at("paths"), rule_id, "paths.exclude")
        confirm = self.confirm(raw.get("confirm"), at("confirm"), rule_id, engine["runtime_pattern"])
        context = "any"
        if raw.get("context") is not None:
            context = self.text(raw["context"], at("context"), rule_id, "context") or "any"
            if context not in CONTEXTS:
                self.error(at("context"), rule_id,
                           f"'context' takes {' or '.join(CONTEXTS)}, not {context!r}")
        confidence = "medium"
        if raw.get("confidence") is not None:
            given = self.text(raw["confidence"], at("confidence"), rule_id, "confidence")
            if given is not None:
                confidence = given.strip().lower()
                if confidence not in CONFIDENCES:
                    self.error(at("confidence"), rule_id,
                               f"'confidence' takes high, medium or low, not {given!r}")
        pattern = engine["runtime_pattern"]
        if self.errors > errors_before or not usable:
            if pattern is not None:
                self.refused_patterns.append((rule_id, pattern, at("runtime_pattern")))
            return None
        rule = Rule(
            pattern_line=at("runtime_pattern"),
            id=rule_id, name=engine["name"], category=engine["category"] or "custom",
            severity=severity, message=message or engine["name"], references=references or (),
            help=help_text or "", source=f"{self.path}:{line}", applies_to=applies_to or ("scan",),
            enabled=enabled, pattern=pattern, description=engine["description"] or "",
            include=include or (), exclude=exclude or (), confirm=confirm, context=context,
            confidence=confidence)
        return rule

    def confirm(self, value: Any, line: int, rule_id: str, pattern: str | None) -> ConfirmSpec | None:
        if value is None:
            return None
        if not isinstance(value, dict):
            self.error(line, rule_id, "'confirm' must be a mapping")
            return None
        for key in value:
            if key not in _CONFIRM_KEYS:
                self.error(line, rule_id, f"unknown key 'confirm.{key}'")
        spec = ConfirmSpec(
            pattern=self.text(value.get("pattern"), line, rule_id, "confirm.pattern") or pattern or "",
            group=self.text(value.get("group"), line, rule_id, "confirm.group") or "",
            min_entropy=(self.number(value["min_entropy"], line, rule_id, "confirm.min_entropy", float)
                         or 0.0) if value.get("min_entropy") is not None else 0.0,
            min_length=(self.number(value["min_length"], line, rule_id, "confirm.min_length", int)
                        or 0) if value.get("min_length") is not None else 0,
            placeholders=bool(self.flag(value["placeholders"], line, rule_id, "confirm.placeholders"))
            if value.get("placeholders") is not None else False,
            not_pattern=self.text(value.get("not_pattern"), line, rule_id, "confirm.not_pattern") or "",
            checksum=self.text(value.get("checksum"), line, rule_id, "confirm.checksum") or "",
        )
        if not spec.pattern:
            self.error(line, rule_id, "'confirm' needs a pattern (or the rule's runtime_pattern)")
        return spec


def _shown(value: Any) -> str:
    """A wrong value as the diagnostic names it: a text as written, a list
    or a mapping by its kind."""
    if isinstance(value, list):
        return "a list"
    if isinstance(value, dict):
        return "a mapping"
    return repr(value)


def _rule_files(directory: str, diagnostics: list[Diagnostic]) -> list[str]:
    from zelvar import _native

    if not os.path.isdir(directory):
        diagnostics.append(Diagnostic(directory, 0, "", "not a directory"))
        return []
    return list(_native.rule_files(directory))


def _listing(dirs: Iterable[str | os.PathLike[str]], diagnostics: list[Diagnostic]) -> list[str]:
    """The rule files below each directory, in loading order."""
    return [path for directory in dirs for path in _rule_files(os.fspath(directory), diagnostics)]


def _read_files(paths: list[str], builtin: list[Rule], diagnostics: list[Diagnostic],
                thorough: bool = False) -> list[Rule]:
    seen: dict[str, Rule] = {rule.id: rule for rule in builtin}
    rules: list[Rule] = []
    for path in paths:
        for rule in _FileReader(path, diagnostics, thorough).read():
            first = seen.get(rule.id)
            if first is not None:
                file, _, line = rule.source.rpartition(":")
                diagnostics.append(Diagnostic(file, int(line), rule.id,
                                              f"rule id {rule.id} is already defined ({first.source})"))
                continue
            seen[rule.id] = rule
            rules.append(rule)
    return rules


def _read_dirs(dirs: Iterable[str | os.PathLike[str]], builtin: list[Rule],
               diagnostics: list[Diagnostic], thorough: bool = False) -> list[Rule]:
    return _read_files(_listing(dirs, diagnostics), builtin, diagnostics, thorough)


# ---- the checked records of rule files, cached --------------------------------
#
# Reading and checking 10,000 rules took about 100 ms of a warm load whose
# compiled database came from the cache in 22 ms. The checked rules (and
# their warnings) of a set of rule files are kept in the rule cache as well,
# keyed by the files' paths and contents, the rules they must not redefine,
# and this code (its files' sizes and times, the Python version): an entry
# is verified like the database's, and one that does not verify or read
# back is rebuilt from the files, never trusted. Only sets without errors
# whose every confirm spec compiles are stored, so a cached set needs no
# check again and compiles its confirmations when a rule first hits.

_RECORDS_FORMAT = 3
_RECORDS_KIND = "records"
_MAX_CACHED_FILE = 64 * 1024 * 1024  # larger files are read and checked each time
_RULE_FIELDS: tuple[str, ...] = Rule.__record_fields__  # type: ignore[attr-defined]
_CONFIRM_FIELDS: tuple[str, ...] = ConfirmSpec.__record_fields__  # type: ignore[attr-defined]


def _records_key(paths: list[str], builtin: list[Rule]) -> bytes | None:
    """The cache key of these files' checked rules, or None when a file
    cannot be read here (the checking path then says why)."""
    import marshal
    import sys

    from zelvar import _native

    contents = []
    try:
        code = [(st.st_size, st.st_mtime_ns) for st in map(os.stat, (__file__, _native.__file__))]
        for path in paths:
            # Non-blocking: a FIFO named like a rule file must not hang the load.
            fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
            try:
                st = os.fstat(fd)
                if not (st.st_mode & 0o170000 == 0o100000) or st.st_size > _MAX_CACHED_FILE:
                    return None
                chunks = []
                while chunk := os.read(fd, 1 << 20):
                    chunks.append(chunk)
                contents.append(b"".join(chunks))
            finally:
                os.close(fd)
    except OSError:
        return None
    return marshal.dumps((_RECORDS_FORMAT, _native.__version__, sys.hexversion, marshal.version, code,
                          [rule.id for rule in builtin], paths, contents))


def _to_record(rule: Rule) -> dict[str, object]:
    record = {name: getattr(rule, name) for name in _RULE_FIELDS}
    if rule.confirm is not None:
        record["confirm"] = {name: getattr(rule.confirm, name) for name in _CONFIRM_FIELDS}
    return record


def _from_record(record: dict[str, object]) -> Rule:
    if type(record) is not dict or len(record) != len(_RULE_FIELDS):
        raise ValueError("not a rule record")
    confirm = record["confirm"]
    if confirm is not None:
        if type(confirm) is not dict or len(confirm) != len(_CONFIRM_FIELDS):
            raise ValueError("not a confirm record")
        record["confirm"] = from_fields(ConfirmSpec, confirm)
    return from_fields(Rule, record)  # type: ignore[return-value]


def _specs_compile(rules: list[Rule]) -> bool:
    from zelvar import _native

    specs = [_spec_tuple(r.confirm) for r in rules if r.confirm is not None]
    try:
        _native.confirmation([], specs)
    except ValueError:
        return False
    return True


def _read_cached(paths: list[str], builtin: list[Rule], diagnostics: list[Diagnostic],
                 folder: str) -> tuple[list[Rule], bool]:
    """The checked rules of `paths` (from the cache when an entry verifies),
    and whether their confirm specs are known to compile."""
    import marshal

    from zelvar import _native

    key = _records_key(paths, builtin)
    if key is not None:
        payload = _native.cache_load(folder, _RECORDS_KIND, key)
        if payload is not None:
            try:
                records, warnings = marshal.loads(payload)
                rules = [_from_record(record) for record in records]
                notes = [Diagnostic(*warning) for warning in warnings]
            except (ValueError, TypeError, EOFError):
                pass  # not what we wrote: read and check the files again
            else:
                diagnostics.extend(notes)
                return rules, True
    before = len(diagnostics)
    rules = _read_files(paths, builtin, diagnostics)
    found = diagnostics[before:]
    if key is None or any(d.level == "error" for d in found) or not _specs_compile(rules):
        return rules, False
    # Stored only when the files did not change while they were read.
    if _records_key(paths, builtin) == key:
        payload = marshal.dumps(([_to_record(rule) for rule in rules],
                                 [(d.file, d.line, d.rule_id, d.reason, d.level) for d in found]))
        _native.cache_store(folder, _RECORDS_KIND, key, payload)
    return rules, True


def _spec_tuple(spec: ConfirmSpec) -> tuple[str, str, float, int, bool, str, str]:
    return (spec.pattern, spec.group, spec.min_entropy, spec.min_length, spec.placeholders,
            spec.not_pattern, spec.checksum)


def _confirmation(rows: list[int], patterned: list[Rule], deferred: bool = False) -> Any:
    """The compiled confirmation of the database's rules (built-in rows by the
    product's policy, rule files by their `confirm:` blocks), or None.
    `deferred`: the specs are known to compile; each is compiled when its
    rule first hits a line."""
    from zelvar import _native

    specs = [None if r.confirm is None else _spec_tuple(r.confirm) for r in patterned]
    if deferred:
        return _native.confirmation(rows, specs, True)
    try:
        return _native.confirmation(rows, specs)
    except ValueError as error:
        index, reason = error.args[0]
        culprit = patterned[index] if 0 <= index < len(patterned) else None
        if culprit is None:
            raise RuleError([Diagnostic("", 0, "", f"built-in confirmation refused: {reason}")]) from None
        file, _, line = culprit.source.rpartition(":")
        raise RuleError([Diagnostic(file, int(line), culprit.id, reason)]) from None


def _every_pattern_problem(rules: list[Rule]) -> list[Diagnostic]:
    """Each rule's own pattern problem, each pattern compiled alone: the
    compile of a whole set names only the first."""
    from zelvar import _native

    problems = _native.compile_each([r.pattern or "" for r in rules], [shipped(r.source.rpartition(":")[0]) for r in rules])
    out = []
    for rule, problem in zip(rules, problems):
        if problem is not None:
            file = rule.source.rpartition(":")[0]
            out.append(Diagnostic(file, rule.pattern_line, rule.id, f"pattern refused: {problem}"))
    return out


def _compile_problems(rules: list[Rule], cache_dir: str | None,
                      known: list[Diagnostic]) -> list[Diagnostic]:
    """What compiling `rules` for each purpose reports, beyond `known`."""
    found: list[Diagnostic] = []
    if not any(r.builtin_row is None for r in rules):
        return found
    ruleset = RuleSet(rules=rules, cache_dir=cache_dir)
    for purpose in APPLIES_TO:
        try:
            ruleset._database(purpose)
        except RuleError as error:
            found.extend(d for d in error.diagnostics if d not in known and d not in found)
    return found


def default_cache_dir() -> str:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "zelvar")


# ---- the rule set -------------------------------------------------------------


@dataclass
class _Compiled:
    database: Any
    rules: list[Rule]  # by database index
    cache: str  # loaded | compiled | rebuilt | unwritable | disabled | empty
    confirmation: Any = None  # the rules' compiled confirm specs, or None


@dataclass
class RuleSet:
    """The effective rules, compiled on first use (from the cache when it can)."""

    rules: list[Rule]
    cache_dir: str | None = None
    _compiled: dict[str, _Compiled] = field(default_factory=dict, repr=False)

    @classmethod
    def load(cls, dirs: Iterable[str | os.PathLike[str]] = (), *, builtin: bool = True,
             packs: bool = True, cache_dir: str | None | Literal[False] = None,
             purposes: Iterable[str] = ("scan", "audit")) -> RuleSet:
        """Built-in rows, the shipped packs and the rules below `dirs`,
        compiled for `purposes` (a command that only scans leaves out the
        audit's database).

        Raises RuleError listing every diagnostic when any rule is unusable.
        `cache_dir` None means the user's cache folder; False turns it off.
        """
        diagnostics: list[Diagnostic] = []
        base = builtin_rules() if builtin else []
        sources: list[str | os.PathLike[str]] = []
        if packs and os.path.isdir(PACKS_DIR):
            sources.append(PACKS_DIR)
        sources.extend(dirs)
        folder = None if cache_dir is False else (cache_dir or default_cache_dir())
        paths = _listing(sources, diagnostics)
        checked = False
        if folder is None or any(d.level == "error" for d in diagnostics):
            read = _read_files(paths, base, diagnostics)
        else:
            read, checked = _read_cached(paths, base, diagnostics, folder)
        if any(d.level == "error" for d in diagnostics):
            # The patterns the compiler refuses among the rules left, named
            # now too rather than at the next attempt.
            raise RuleError(diagnostics + _compile_problems(base + read, folder, diagnostics))
        ruleset = cls(rules=base + read, cache_dir=folder)
        ruleset._specs_checked = checked
        ruleset.warnings = [d for d in diagnostics if d.level == "warning"]
        # Compiled now (from the cache when it can), so that a pattern the
        # compiler refuses is a RuleError of load, before anything runs.
        for purpose in purposes:
            ruleset._database(purpose)
        return ruleset

    warnings: list[Diagnostic] = field(default_factory=list, repr=False)
    # Whether every confirm spec is known to compile (then each is compiled
    # when its rule first hits a line).
    _specs_checked: bool = field(default=False, repr=False)

    @staticmethod
    def check(dirs: Iterable[str | os.PathLike[str]], *, packs: bool = True) -> list[Diagnostic]:
        """Every diagnostic of the rules below `dirs`, in one pass, against
        everything a scan loads with them (built-in ids and, with `packs`,
        the shipped packs' rules count as taken): each file's every problem,
        then every pattern the compiler refuses among the rules left."""
        diagnostics: list[Diagnostic] = []
        base = builtin_rules()
        sources = [PACKS_DIR] if packs and os.path.isdir(PACKS_DIR) else []
        rules = _read_dirs([*sources, *dirs], base, diagnostics, thorough=True)
        diagnostics.extend(_compile_problems(base + rules, default_cache_dir(), diagnostics))
        return diagnostics

    def _database(self, purpose: str) -> _Compiled:
        compiled = self._compiled.get(purpose)
        if compiled is not None:
            return compiled
        from zelvar import _native

        chosen = [r for r in self.rules if r.runs and purpose in r.applies_to]
        rows = [r for r in chosen if r.builtin_row is not None]
        patterned = [r for r in chosen if r.builtin_row is None]
        if not chosen:  # nothing to match: no database at all
            compiled = self._compiled[purpose] = _Compiled(None, [], "empty")
            return compiled
        try:
            with_pattern = [(r.pattern, r.source) for r in patterned if r.pattern is not None]
            database, cache, _ = _native.compile([r.builtin_row for r in rows if r.builtin_row is not None],
                                                 [pattern for pattern, _ in with_pattern], self.cache_dir,
                                                 [shipped(source.rpartition(":")[0]) for _, source in with_pattern])
        except ValueError as error:
            if len(error.args) != 2:
                raise RuleError([Diagnostic("", 0, "", str(error))]) from None
            index, reason = error.args
            every = _every_pattern_problem(patterned)
            if every:
                raise RuleError(every) from None
            culprit = patterned[index] if 0 <= index < len(patterned) else None
            if culprit is None:
                raise RuleError([Diagnostic("", 0, "", f"the rules cannot be compiled together: {reason}")]) from None
            file = culprit.source.rpartition(":")[0]
            raise RuleError([Diagnostic(file, culprit.pattern_line, culprit.id,
                                        f"pattern refused: {reason}")]) from None
        confirmation = _confirmation([r.builtin_row for r in rows if r.builtin_row is not None], patterned,
                                     deferred=self._specs_checked)
        compiled = _Compiled(database, rows + patterned, cache, confirmation)
        self._compiled[purpose] = compiled
        return compiled

    def compile(self) -> str:
        """Compiles (or loads) the scan database now; returns how: loaded,
        compiled, rebuilt, unwritable or disabled."""
        return self._database("scan").cache


def merged_by_id(rules: Iterable[Rule]) -> list[Rule]:
    """One rule per id, for listings and reports: the built-in rows share
    ids (AGT-001 and SEC-002 stand in two rows each), whose references are
    joined under the first row, at the most severe row's severity."""
    merged: dict[str, Rule] = {}
    for rule in rules:
        first = merged.get(rule.id)
        if first is None:
            merged[rule.id] = rule
            continue
        merged[rule.id] = replace(
            first, references=tuple(dict.fromkeys(first.references + rule.references)),
            severity=max(first.severity, rule.severity, key=SEVERITIES.index),
            applies_to=tuple(dict.fromkeys(first.applies_to + rule.applies_to)))
    return list(merged.values())
