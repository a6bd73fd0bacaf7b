"""Findings of code rules confirmed by the syntax of the file.

A code rule (`context: code` in its rule file; the built-in shell, model-call
and vector-store rows) describes a call. Its pattern finds a candidate line;
for Python, JavaScript and TypeScript the file is then parsed with
tree-sitter, and only the files the pattern pass found something in, so the
cost follows the findings, not the tree:

- a match that lies only in a comment, a string or docstring, an import, a
  definition's name or a type annotation is no finding of a code rule
  (secrets keep being found in strings: their rules are not code rules);
- a call written over several lines is one finding at its first line, with
  every rule its lines trip (`subprocess.run(` on one line, `shell=True` on
  the next);
- a call of the shell row that does not ask for a shell is no finding when
  its command is a literal, or a list of arguments given to subprocess.

What it cannot see: values that come from another function or file, calls
made through a name bound elsewhere, and code in other languages or in files
over 2 MiB, which keep the line match. Tree-sitter parses what it can around
a syntax error, so a file with one is still read.
"""

from __future__ import annotations

import os
from bisect import bisect_right

from zelvar.syntax_calls import (CALLED, CHECKS, IN_VALUES, LINE_DECIDED, RISKY_FUNCTIONS, STRING_VALUES,
                                 bindings, confidence, container, expectation, safe_arguments)

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any, Callable

    from zelvar.ruleset import Rule
    from zelvar.scanner import Finding

# File kinds parsed, by lower-case extension: grammar module, its function.
_GRAMMARS = {
    ".py": ("tree_sitter_python", "language"),
    ".pyi": ("tree_sitter_python", "language"),
    ".js": ("tree_sitter_javascript", "language"),
    ".mjs": ("tree_sitter_javascript", "language"),
    ".cjs": ("tree_sitter_javascript", "language"),
    ".jsx": ("tree_sitter_javascript", "language"),
    ".ts": ("tree_sitter_typescript", "language_typescript"),
    ".mts": ("tree_sitter_typescript", "language_typescript"),
    ".cts": ("tree_sitter_typescript", "language_typescript"),
    ".tsx": ("tree_sitter_typescript", "language_tsx"),
}

# Nodes whose text does not stand for running code, and definitions whose
# name does not (`def eval(self)`); read only on the lines that have a
# candidate finding (a query over the whole file costs more to compile, 11 ms
# for TypeScript, than the walk costs on a few lines).
_INERT = frozenset((
    "comment", "string_content", "string_fragment", "import_statement", "import_from_statement",
    "future_import_statement", "type", "type_annotation", "interface_declaration",
    "type_alias_declaration",
))
_DEFINITIONS = frozenset((
    "function_definition", "class_definition", "function_declaration", "method_definition",
    "class_declaration", "generator_function_declaration",
))

_CALLS = frozenset(("call", "call_expression", "new_expression"))


def parsed_kind(path: str) -> str | None:
    """The extension that makes `path` parsed, or None."""
    extension = os.path.splitext(path)[1].lower()
    return extension if extension in _GRAMMARS else None


def is_code_rule(rule: Rule) -> bool:
    return rule.context == "code"


def _binding(package: str) -> Any:
    """The compiled module of a tree-sitter package, loaded without the
    package's Python part: those import typing, and importlib.util imports
    contextlib; together 13 of the 17 ms that loading the parser and the
    Python grammar took (measured with -X importtime). The import system's
    own frozen loader finds and loads it, at no import cost. It is registered
    under its own name, so that a later ordinary import of the package uses
    the same module."""
    import sys

    name = package + "._binding"
    module = sys.modules.get(name)
    if module is not None:
        return module
    try:
        external = sys.modules["_frozen_importlib_external"]
        bootstrap = sys.modules["_frozen_importlib"]
        found = external.PathFinder.find_spec(package)  # finds the package without running it
        folder = os.path.dirname(found.origin) if found and found.origin else ""
        for entry in os.listdir(folder):
            if entry.startswith("_binding.") and entry.endswith(".so"):
                loader = external.ExtensionFileLoader(name, os.path.join(folder, entry))
                module = bootstrap.module_from_spec(bootstrap.spec_from_loader(name, loader))
                loader.exec_module(module)
                sys.modules[name] = module
                return module
    except (ImportError, OSError, ValueError, KeyError, AttributeError):
        pass
    import importlib

    return importlib.import_module(name)  # the ordinary way, package first


class _Grammar:
    """One language's grammar, with a parser for each thread that parses
    (a parser is not thread-safe; parsing releases the interpreter lock)."""

    def __init__(self, extension: str) -> None:
        module, function = _GRAMMARS[extension]
        self._tree_sitter = _binding("tree_sitter")
        self.language = self._tree_sitter.Language(getattr(_binding(module), function)())
        self.python = module == "tree_sitter_python"
        self._parsers: dict[int, Any] = {}  # thread id -> parser (threading costs 1 to 4 ms to import)

    def parse(self, text: bytes) -> Any:
        from _thread import get_ident

        parser = self._parsers.get(get_ident())
        if parser is None:
            parser = self._parsers[get_ident()] = self._tree_sitter.Parser(self.language)
        return parser.parse(text)


class Refiner:
    """Applies the syntax of each parsed file to a scan's findings. One per
    scan; holds a parser per language and a compiled pattern per code rule."""

    def __init__(self, rules: list[Rule] | None = None) -> None:
        # The scan's code rules, tried on the calls of an alias (`sp.run(`).
        self._code_rules = [r for r in rules or () if is_code_rule(r) and r.runs and "scan" in r.applies_to]
        # A finding lists its rules in the rule set's order, as the scanner does.
        self._order = {rule.id: index for index, rule in enumerate(rules or ())}
        self._grammars: dict[str, _Grammar | None] = {}
        self._builtin: list[str] | None = None
        self._finders: dict[tuple[str, int | None, str | None], Any] = {}
        self._quoted: dict[str, bool] = {}  # rules whose pattern reads quotes: never skipped unparsed

    def refine(self, findings: list[Finding], settled: frozenset[str] = frozenset()) -> list[Finding]:
        """`findings` in scan order, with those of parsed files refined; the
        others are returned as they are. A file whose code rules are all in
        `settled` (rules whose findings will not be shown whatever the
        syntax says) is not parsed."""
        pieces: list[list[Finding] | _File] = []
        start = 0
        while start < len(findings):
            end = start + 1
            while end < len(findings) and findings[end].file == findings[start].file:
                end += 1
            group = findings[start:end]
            kind = parsed_kind(group[0].file)
            prepared = None
            # The grammar is loaded (a few milliseconds) only for a file to parse.
            if kind is not None and any(is_code_rule(r) and r.id not in settled
                                        for f in group for r in f.rules):
                grammar = self._grammar(kind)
                if grammar is not None:
                    prepared = _File.read(group, grammar, self._line_decides)
            pieces.append(prepared if prepared is not None else group)
            start = end
        _parse_all([piece for piece in pieces if isinstance(piece, _File)])
        out: list[Finding] = []
        changed: set[str] = set()
        for piece in pieces:
            if isinstance(piece, _File):
                refined = self._refined(piece)
                if len(refined) != len(piece.findings) or any(
                        a is not b for a, b in zip(refined, piece.findings)):
                    changed.add(piece.findings[0].relative_path)
                out.extend(refined)
            else:
                out.extend(piece)
        return _recount(out, changed) if changed else out

    # ---- one file --------------------------------------------------------

    def _grammar(self, kind: str) -> _Grammar | None:
        if kind not in self._grammars:
            try:
                self._grammars[kind] = _Grammar(kind)
            except (ImportError, ValueError, AttributeError):
                self._grammars[kind] = None  # the grammar is not installed: line matching
        return self._grammars[kind]

    def _refined(self, file: _File) -> list[Finding]:
        source, starts = file.source, file.starts
        # anchor line -> the rules found there, in the order first seen
        anchored: dict[int, list[Rule]] = {}
        levels: dict[int, str] = {}  # anchor line -> the highest confidence of its code rules
        aliases: dict[bytes, bytes] = {}  # local name -> the risky function or module it stands for

        def add(anchor: int, rule: Rule, level: str | None) -> None:
            rules = anchored.setdefault(anchor, [])
            if rule not in rules:
                rules.append(rule)
            if level is not None and _RANK[level] > _RANK.get(levels.get(anchor, ""), -1):
                levels[anchor] = level

        for index, finding in enumerate(file.findings):
            decided = file.decided.get(index, {})
            if all(not is_code_rule(r) or r.id in decided for r in finding.rules):
                for rule in finding.rules:
                    level = decided.get(rule.id, None) if is_code_rule(rule) else None
                    if level != "none":
                        add(finding.line, rule, level)
                continue
            row = min(finding.line, len(starts)) - 1
            line_start = starts[row]
            line_end = source.find(b"\n", line_start)
            line_end = len(source) if line_end < 0 else line_end
            region = file.region(row)
            base = region.base
            root = region.tree.root_node
            inert = [(a + base, b + base) for a, b in _inert_on(root, line_start - base, line_end - base)]
            masked = _masked(source, line_start, line_end, inert)
            for rule in finding.rules:
                if not is_code_rule(rule):
                    add(finding.line, rule, None)
                    continue
                if rule.id in decided:
                    if decided[rule.id] != "none":
                        add(finding.line, rule, decided[rule.id])
                    continue
                where = self._match(rule, masked)
                if where is None and rule.id in IN_VALUES:
                    at = self._match(rule, source[line_start:line_end])
                    if at is not None and at != _UNKNOWN and _in_value(root, line_start - base + at[0],
                                                                       rule.id in STRING_VALUES):
                        where = at
                if where is None:
                    # Only in a comment, a string, an import or a name; an
                    # import may bind a risky function to another name.
                    at = self._match(rule, source[line_start:line_end])
                    if at is None:
                        # Not even on the line as written: the scan's engine
                        # matched what RE2 reads differently (a Unicode
                        # space for \s); the line match stands.
                        add(finding.line, rule, "medium")
                        continue
                    if file.grammar.python:
                        if at is not None and at != _UNKNOWN:
                            node = root.descendant_for_byte_range(line_start - base + at[0],
                                                                  line_start - base + at[1])
                            node = _ancestor(node, ("import_statement", "import_from_statement"))
                            if node is not None:
                                aliases.update(bindings(node))
                    continue
                if where == _UNKNOWN:
                    add(finding.line, rule, "medium")
                    continue
                lo, hi = line_start - base + where[0], line_start - base + where[1]
                check = CHECKS.get(rule.id)
                if check is not None:
                    node = root.descendant_for_byte_range(lo, hi)
                    held = _call_at(root, lo, hi) if rule.id == "ZA-033" else container(node)
                    level = check(held) if held is not None else None
                    if level is not None:
                        add(region.first_row + held.start_point[0] + 1, rule, level)
                    continue
                call = _call_at(root, lo, hi)
                if call is None and file.grammar.python:
                    bound = _ancestor(root.descendant_for_byte_range(lo, hi), ("assignment",), _STATEMENT_TYPES)
                    if bound is not None and bindings(bound):
                        aliases.update(bindings(bound))
                        continue  # `run = eval`: its calls are the findings
                if rule.id in CALLED:
                    function = _callee(call) if call is not None else None
                    if function is None or not function.start_byte <= lo < function.end_byte:
                        continue  # the name is passed, not called (`map(eval, items)`)
                if not file.grammar.python and call is not None and _local_exec(call, rule.id, source):
                    continue
                self._add_call(rule, call, region, finding.line, add)
        if aliases:
            self._alias_calls(file, aliases, add)
        if self._order:
            last = len(self._order)
            for rules in anchored.values():
                rules.sort(key=lambda rule: self._order.get(rule.id, last))
        return _findings(file.findings, anchored, levels, source, starts)

    def _add_call(self, rule: Rule, call: Any, region: _Region, line: int, add: Any,
                  callee: bytes | None = None) -> None:
        """Adds the rule's finding at the call (at `line` when it is in no
        call), unless the call's arguments take its risk away."""
        if call is None:
            add(line, rule, confidence(rule.id, None, b""))
            return
        if callee is None:
            function = _callee(call)
            callee = function.text if function is not None else b""
        if expectation(callee) or safe_arguments(rule.id, call):
            return
        level = confidence(rule.id, call, callee)
        if level is not None:
            add(region.first_row + call.start_point[0] + 1, rule, level)

    def _alias_calls(self, file: _File, aliases: dict[bytes, bytes], add: Any) -> None:
        """The calls of the file's aliases, tried against every code rule as
        if written with the full name (`sp.run(c, shell=True)` as
        `subprocess.run(c, shell=True)`)."""
        import re  # loaded already by the tree-sitter binding

        source = file.source
        names = b"|".join(re.escape(name) for name in sorted(aliases, key=len, reverse=True))
        for found in re.finditer(rb"(?<![\w.])(" + names + rb")\s*[.(]", source):
            row = bisect_right(file.starts, found.start()) - 1
            region = file.region(row)
            root, base = region.tree.root_node, region.base
            call = _call_at(root, found.start() - base, found.end(1) - base)
            function = call.child_by_field_name("function") if call is not None else None
            if function is None:
                continue
            name, text = found[1], function.text
            if text != name and not text.startswith(name + b"."):
                continue  # an argument of another call, or a string
            full = aliases[name] + text[len(name):]
            if full not in RISKY_FUNCTIONS:
                continue
            arguments = call.child_by_field_name("arguments")
            written = full + (arguments.text if arguments is not None else b"()")
            written = b" ".join(written.split())  # one line, as the patterns read a line
            for rule in self._code_rules:
                if self._match(rule, written) is not None:
                    self._add_call(rule, call, region, 0, add, callee=full)

    def _line_decides(self, rule: Rule, line: bytes, python: bool, outside: bool) -> str | None:
        """What the line alone tells of a code rule's match, without a parse,
        or None (parse it):
        - "none" when the match lies only in the line's own strings and its
          comment: the line with its one-line strings blanked and its
          comment cut no longer matches;
        - for a rule that names a class or a model call (LINE_DECIDED), on a
          line outside every multi-line string: a finding at the line when
          the name is called there, "none" when it is not called (an import,
          `isinstance(x, ShellTool)`) or is defined.
        Rules whose pattern reads quotes (a mapping's key, a string value)
        are always parsed. (openai-agents-python: 185 candidates of ZA-010,
        most a call of the SDK's own ShellTool.)"""
        if rule.id in self._quoted:
            return None
        finder = self._finder(rule)
        pattern = rule.pattern if rule.pattern is not None else (
            self._builtin[rule.builtin_row] if self._builtin and rule.builtin_row is not None else "")
        if finder is None or "'" in pattern or '"' in pattern or rule.id in IN_VALUES:
            self._quoted[rule.id] = True
            return None
        import re  # loaded already by the tree-sitter binding

        if b"\\" in line or b"`" in line or self._match(rule, line) is None:
            return None  # escapes, template strings and what RE2 reads apart: left to the parse
        blanked = re.sub(_ONE_LINE_STRING, lambda m: m[0] if line[m.end():].lstrip().startswith(b":") else
                         m[1] + b" " * (len(m[0]) - 1 - len(m[1])) + m[0][-1:], line)  # a key is code
        cut = blanked.find(b"#" if python else b"//")
        if cut >= 0:
            blanked = blanked[:cut]
        where = self._match(rule, blanked)
        if where is None:
            return "none"
        if not outside or rule.id not in LINE_DECIDED or where == _UNKNOWN or re.search(_F_STRING, line):
            return None  # an f-string's text is not blanked: the parse tells
        head = blanked.lstrip()
        if head.startswith((b"from ", b"import ", b"class ", b"def ", b"async def ", b"function ", b"@")):
            return "none"
        rest = blanked[where[0]:]
        name = re.match(rb"[.\w]+", rest)
        after = rest[name.end():].lstrip() if name else b""
        if not after.startswith(b"("):
            return "none"  # named, not called
        return confidence(rule.id, None, b"")

    def _match(self, rule: Rule, masked: bytes) -> tuple[int, int] | None:
        """Where the rule's pattern matches the line with its inert parts
        blanked, as byte offsets in the line, from the first byte of a word
        or operator (patterns often begin with the character before a name);
        _UNKNOWN when that cannot be told (the line match stands)."""
        finder = self._finder(rule)
        if finder is None:
            return _UNKNOWN
        from zelvar import _native

        try:
            span = _native.find_span(finder, 0, masked)
        except ValueError:
            return _UNKNOWN  # refused when the rules were loaded; not seen here
        if span is None:
            return None
        start, end = span
        while start < end - 1 and masked[start:start + 1] in _LEADING:
            start += 1
        while end > start + 1 and masked[end - 1:end] in b" \t":
            end -= 1
        return start, end

    def _finder(self, rule: Rule) -> Any:
        """The rule's pattern compiled once for the scan, or None when the
        rule has none."""
        key = (rule.id, rule.builtin_row, rule.pattern)
        if key not in self._finders:
            from zelvar import _native

            pattern = rule.pattern
            if pattern is None and rule.builtin_row is not None:
                if self._builtin is None:
                    self._builtin = [row[4] for row in _native.builtin_rows()]
                pattern = self._builtin[rule.builtin_row]
            self._finders[key] = None if pattern is None else _native.span_finder([pattern])
        return self._finders[key]


_UNKNOWN = (-1, -1)
# What a pattern's match may begin with before the name it is about.
_LEADING = frozenset(bytes([c]) for c in b" \t=(,;:[{!&|+-*/<>")


def _is_key(node: Any) -> bool:
    """Whether `node` is the text of a string that names a key of a mapping
    (`{"use_docker": False}`): such a key is configuration in code."""
    if node.type not in ("string_content", "string_fragment"):
        return False
    string = node.parent
    pair = string.parent if string is not None else None
    return (pair is not None and pair.type == "pair"
            and pair.child_by_field_name("key") == string)


class _Region:
    """A parsed stretch of a file: its tree, its text, and where it starts."""

    __slots__ = ("tree", "text", "base", "first_row", "last_row")

    def __init__(self, tree: Any, text: bytes, base: int, first_row: int, last_row: int) -> None:
        self.tree, self.text, self.base = tree, text, base
        self.first_row, self.last_row = first_row, last_row


class _File:
    """A parsed file's findings, its text, and the stretches of it that are
    parsed: each candidate's stretch runs from the nearest line above it that
    starts a top-level statement to the line before the next one. Most files
    with a candidate are large and hold one or two (tree-sitter parses about
    5 MB a second; whole files made the syntax layer four times the scan on a
    real repository). A stretch that does not parse on its own (it starts or
    ends inside a multi-line string) gives way to the whole file."""

    def __init__(self, findings: list[Finding], grammar: _Grammar, source: bytes,
                 decide: Callable[[Rule, bytes, bool, bool], str | None] | None = None) -> None:
        self.findings, self.grammar, self.source = findings, grammar, source
        self.starts = _line_starts(source)
        self._bounds_cache: tuple[list[tuple[int, int, bool]], list[int]] | None = None
        self.spans: list[tuple[int, int]] = []  # (first row, last row) of each stretch
        # finding index -> {rule id: what its line alone decides}: "none" (it
        # matches only in the line's own strings and comments), or the
        # confidence of a finding at the line; no parse for those.
        self.decided: dict[int, dict[str, str]] = {}
        for index, finding in enumerate(findings):
            code = [r for r in finding.rules if is_code_rule(r)]
            if not code:
                continue  # a secret's line needs no parse
            row = min(finding.line, len(self.starts)) - 1
            if decide is not None:
                start = self.starts[row]
                end = source.find(b"\n", start)
                line = source[start:len(source) if end < 0 else end]
                # Outside every multi-line string, when the quotes above it
                # pair up (a quote in a comment can mislead it: rare).
                if grammar.python:
                    outside = (source.count(b'"""', 0, start) + source.count(b"'''", 0, start)) % 2 == 0
                else:
                    outside = source.count(b"`", 0, start) % 2 == 0
                decisions = {}
                for rule in code:
                    decision = decide(rule, line, grammar.python, outside)
                    if decision is not None:
                        decisions[rule.id] = decision
                if decisions:
                    self.decided[index] = decisions
                    if len(decisions) == len(code):
                        continue
            if not any(first <= row <= last for first, last in self.spans):
                self.spans.append(self._span(row))
        self.regions: list[_Region] = []
        self._whole: _Region | None = None

    @classmethod
    def read(cls, findings: list[Finding], grammar: _Grammar,
             decide: Callable[[Rule, bytes, bool, bool], str | None] | None = None) -> _File | None:
        try:
            with open(findings[0].file, "rb") as handle:
                if os.fstat(handle.fileno()).st_size > _MAX_PARSED_BYTES:
                    return None  # generated or minified: its findings stand as found
                return cls(findings, grammar, handle.read(_MAX_PARSED_BYTES + 1), decide)
        except OSError:
            return None  # gone since the scan: its findings stand as found

    def parse_slot(self, slot: int) -> None:
        """Parses stretch `slot` (on any one thread)."""
        self.regions[slot] = self._parsed(*self.spans[slot])

    def region(self, row: int) -> _Region:
        if self._whole is not None:
            return self._whole
        found = next(((i, r) for i, r in enumerate(self.regions) if r.first_row <= row <= r.last_row), None)
        if found is None:  # a call of an alias, away from every candidate
            self.spans.append(self._span(row))
            self.regions.append(self._parsed(*self.spans[-1]))
            found = len(self.regions) - 1, self.regions[-1]
        index, region = found
        if not region.tree.root_node.has_error:
            return region
        # A stretch cut inside a string, or a decorator cut from the
        # definition below it: the stretch is widened down to the end of the
        # next definition, then up to the start of the one above, once each,
        # before the whole file is parsed.
        if self.grammar.python:
            # A candidate in the decorators of a definition takes the stretch
            # of the one above it: the top-level statement, decorators and
            # definition together, parses.
            first, last = self._statement_span(row)
            if (first, last) != (region.first_row, region.last_row) and last - first < len(self.starts) - 1:
                whole = self._parsed(first, last)
                if not whole.tree.root_node.has_error:
                    self.regions[index] = whole
                    return whole
            first, last = region.first_row, region.last_row
            if last + 1 < len(self.starts):
                last = max(last, self._span(last + 1)[1])
            for wider_first in (first, self._span(first - 1)[0] if first > 0 else first):
                if (wider_first, last) == (region.first_row, region.last_row):
                    continue
                wider = self._parsed(wider_first, last)
                if not wider.tree.root_node.has_error:
                    self.regions[index] = wider
                    return wider
        if region.base == 0 and len(region.text) == len(self.source):
            return region  # the whole file, errors and all: tree-sitter recovers
        self._whole = _Region(self.grammar.parse(self.source), self.source, 0, 0, len(self.starts))
        return self._whole

    def _parsed(self, first: int, last: int) -> _Region:
        base = self.starts[first]
        end = self.starts[last + 1] if last + 1 < len(self.starts) else len(self.source)
        text = self.source[base:end]
        return _Region(self.grammar.parse(text), text, base, first, last)

    def _span(self, row: int) -> tuple[int, int]:
        if self.grammar.python:
            return self._python_span(row)
        _, rows = self._bounds()
        after = bisect_right(rows, row)
        first = rows[after - 1] if after else 0
        last = rows[after] - 1 if after < len(rows) else len(self.starts) - 1
        return first, last

    def _python_span(self, row: int) -> tuple[int, int]:
        """The definition around line `row`: from the nearest `def` or
        `class` line above it indented less deeply (or the line itself), to
        the line before the next definition or decorator indented no deeper
        than line `row`; the whole file when there is none. An indented
        definition parses on its own. It ends at a definition, not at any
        statement: a multi-line string often holds lines of code at the first
        column, and a stretch cut inside a string does not parse. Ending at
        the candidate's own depth rather than the definition's keeps a class's
        docstring from taking the whole class (camel: 227 KB parsed -> %s)."""
        source, starts = self.source, self.starts
        here = starts[row]
        indent = _indent(source, here)
        end_of_row = starts[row + 1] if row + 1 < len(starts) else len(source)
        first = depth = -1
        for keyword in (b"def ", b"class "):
            at = end_of_row
            while True:
                at = source.rfind(keyword, 0, at)
                if at < 0:
                    break
                line_start = source.rfind(b"\n", 0, at) + 1
                head = source[line_start:at]
                bare = head.lstrip(b" \t")
                if bare in (b"", b"async ") and (len(head) - len(bare) < indent or line_start == here):
                    if line_start > (starts[first] if first >= 0 else -1):
                        first, depth = bisect_right(starts, line_start) - 1, len(head) - len(bare)
                    break
        if first < 0:
            return self._statement_span(row)
        # Its decorators (written on one line each) go with it: they tell a
        # tool or a route handler, whose parameters come from outside.
        while first > 0 and source[starts[first - 1]:starts[first]].lstrip(b" \t").startswith(b"@"):
            first -= 1
        import re  # loaded already by the tree-sitter binding

        limit = max(depth, indent)
        last = len(starts) - 1
        for found in re.compile(_PYTHON_DEFINITION).finditer(source, max(end_of_row - 1, 0)):
            if len(found[1]) <= limit:
                last = bisect_right(starts, found.start() + 1) - 2  # the line before it
                break
        return first, last

    def _statement_span(self, row: int) -> tuple[int, int]:
        """The top-level statement around line `row`: from the nearest line
        at or above it that starts at the first column with a word or a
        decorator, to the line before the next one (a line of a multi-line
        string may look the same: the parse finds that out). Decorators go
        on to the definition they decorate."""
        first, last = row, row
        while first > 0 and not self._starts_statement(first):
            first -= 1
        decorated = self.source.startswith(b"@", self.starts[first])
        while last + 1 < len(self.starts):
            if self._starts_statement(last + 1):
                if not decorated:
                    break
                at = self.starts[last + 1]
                if not self.source.startswith(b"@", at):
                    decorated = False  # the definition: its body follows
            last += 1
        return first, last

    def _starts_statement(self, row: int) -> bool:
        at = self.starts[row]
        head = self.source[at:at + 1]
        if head in (b"_", b"@"):
            return True
        return head.isalpha() and not self.source.startswith(_CONTINUATIONS, at)

    def _bounds(self) -> tuple[list[tuple[int, int, bool]], list[int]]:
        """For JavaScript and TypeScript, the lines that start at the first
        column with a word, in order: (row, 0, True). Found with one
        expression over the file (tree-sitter has loaded re already)."""
        if self._bounds_cache is None:
            import re

            expression = _SCRIPT_BOUNDS
            starts = self.starts
            bounds = [(bisect_right(starts, match.start()) - 1, len(match[1]), match[2] != b"@")
                      for match in re.finditer(expression, self.source, re.M)]
            self._bounds_cache = (bounds, [row for row, _, _ in bounds])
        return self._bounds_cache


def _indent(source: bytes, at: int) -> int:
    end = source.find(b"\n", at)
    line = source[at:len(source) if end < 0 else end]
    return len(line) - len(line.lstrip(b" \t"))


# A string on one line, not an f-string (its {...} is code): its prefix and
# opening quote in group 1.
_ONE_LINE_STRING = rb"""((?<![A-Za-z0-9_])(?:[rRbBuU]|[rR][bB]|[bB][rR])?(?P<q>["']))(?:(?!(?P=q)).)*(?P=q)"""
_F_STRING = rb"""(?<![A-Za-z0-9_])(?:[fF][rR]?|[rR][fF])["']"""
# A definition or decorator at the start of a line (after its line feed),
# with its indentation.
_PYTHON_DEFINITION = rb"\n([ \t]*)(?:async[ \t]+def[ \t]|def[ \t]|class[ \t]|@)"
# Words at the first column that go on with the statement above.
_CONTINUATIONS = (b"else", b"elif", b"except", b"finally", b"catch")
# JavaScript and TypeScript: a word at the first column that does not go on
# with the statement above.
_SCRIPT_BOUNDS = rb"^()(?!(?:else|catch|finally)\b)([A-Za-z_$@])"


# Files larger than this keep the line match: what is that large is generated
# or minified, and a parse of it would cost about a second.
_MAX_PARSED_BYTES = 2 * 1024 * 1024
# Below this many bytes to parse, threads cost more than they save: each
# stretch is small (1.2 KB on average, 0.15 ms) and every call takes the
# interpreter lock back (260 KB of one repository's stretches: 74 ms on one
# thread, 88 ms on eight, on a loaded machine).
_PARALLEL_BYTES = 512 * 1024


def _parse_all(files: list[_File]) -> None:
    """Parses every file's stretches, on several threads when there is
    enough text: tree-sitter releases the interpreter lock while it parses
    (1.4 MB of Python: 194 ms on one thread, 53 ms on four)."""
    work = sorted(((f.starts[last + 1] if last + 1 < len(f.starts) else len(f.source)) - f.starts[first],
                   index, f, slot) for index, f in enumerate(files)
                  for slot, (first, last) in enumerate(f.spans))
    for f in files:
        f.regions = [None] * len(f.spans)  # type: ignore[list-item]
    workers = min(len(work) // 2, os.cpu_count() or 1, 8)
    if sum(item[0] for item in work) < _PARALLEL_BYTES or workers < 2:
        for _, _, f, slot in work:
            f.parse_slot(slot)
        return
    import threading

    queue = iter(work[::-1])  # largest first; next() on it is atomic under the lock
    failed: list[BaseException] = []

    def drain() -> None:
        try:
            for _, _, f, slot in queue:
                f.parse_slot(slot)
        except BaseException as error:  # noqa: BLE001 - raised again on the calling thread
            failed.append(error)

    threads = [threading.Thread(target=drain) for _ in range(workers - 1)]
    for thread in threads:
        thread.start()
    drain()
    for thread in threads:
        thread.join()
    if failed:
        raise failed[0]


def _inert_on(root: Any, start: int, end: int) -> list[tuple[int, int]]:
    """The byte ranges of inert nodes that reach into [start, end)."""
    found: list[tuple[int, int]] = []
    stack = [root]
    while stack:
        node = stack.pop()
        if node.type in _INERT:
            if not _is_key(node):
                found.append((node.start_byte, node.end_byte))
            continue
        if node.type in _DEFINITIONS:
            name = node.child_by_field_name("name")
            if name is not None:
                found.append((name.start_byte, name.end_byte))
        child = node.first_child_for_byte(start) if node.child_count else None
        while child is not None and child.start_byte < end:
            if child.end_byte > start:
                stack.append(child)
            child = child.next_sibling
    return found


def _line_starts(source: bytes) -> list[int]:
    """The byte offset at which each line of a file starts (row 0 first)."""
    from zelvar import _native

    return _native.line_starts(source)


def _masked(source: bytes, start: int, end: int, inert: list[tuple[int, int]]) -> bytes:
    """The line [start, end) of `source` with inert bytes made spaces."""
    line = bytearray(source[start:end])
    for a, b in inert:
        if a < end and b > start:
            lo, hi = max(a, start) - start, min(b, end) - start
            line[lo:hi] = b" " * (hi - lo)
    return bytes(line)


def _call_at(root: Any, start: int, end: int) -> Any:
    """The innermost call that holds the bytes [start, end) among its
    arguments, or None. A body of statements is not an argument: a setting
    written in a callback (`test("...", () => { ... })`) belongs to its own
    line, not to the call the callback is passed to."""
    node = root.descendant_for_byte_range(start, end)
    while node is not None and node.type not in _CALLS:
        if node.type in _BODIES:
            return None
        node = node.parent
    return node


# JavaScript has no built-in `exec`: a bare `exec(...)` calls a function of
# the file's own (a tool's `execute` bound to a short name), or
# child_process's shell command where the file imports that module.
_JS_EXEC = frozenset((b"exec", b"execSync"))


def _local_exec(call: Any, rule_id: str, source: bytes) -> bool:
    """Whether a JavaScript call is a bare exec (or, for the code-execution
    rule, execSync) in a file that never names child_process: a function of
    the file's own."""
    function = _callee(call)
    if function is None or function.type != "identifier" or function.text not in _JS_EXEC:
        return False
    if function.text == b"exec" or rule_id == "ZA-001":
        return b"child_process" not in source
    return False


# What holds statements: a call found above one of these does not hold the
# bytes as an argument.
_BODIES = frozenset(("block", "statement_block", "class_body", "module", "program"))


def _in_value(root: Any, at: int, strings: bool) -> bool:
    """Whether byte `at` is in code, or (when `strings`) in a string that is
    a value: not in a comment, a docstring or a string standing alone."""
    node = root.descendant_for_byte_range(at, at + 1)
    while node is not None:
        if node.type == "comment":
            return False
        if node.type in ("string", "template_string"):
            return strings and node.parent is not None and node.parent.type != "expression_statement"
        node = node.parent
    return True


def _callee(call: Any) -> Any:
    """What a call calls: its function, or the class a `new` makes."""
    return call.child_by_field_name("function") or call.child_by_field_name("constructor")


def _ancestor(node: Any, kinds: tuple[str, ...], stop: frozenset[str] = frozenset()) -> Any:
    """The nearest node of one of `kinds` at or above `node`, or None (also
    when a node of a `stop` kind comes first)."""
    while node is not None and node.type not in kinds:
        if node.type in stop:
            return None
        node = node.parent
    return node


# Statements: an alias assignment is looked for below them only.
_STATEMENT_TYPES = frozenset(("expression_statement", "block", "module", "call", "argument_list"))
_RANK = {"low": 0, "medium": 1, "high": 2}


def _findings(before: list[Finding], anchored: dict[int, list[Rule]], levels: dict[int, str],
              source: bytes, starts: list[int]) -> list[Finding]:
    """The file's findings, one per anchor line, in line order, with the
    confidence the syntax gave their code rules. A finding whose line and
    rules did not change is kept as it was; the others get their
    fingerprints once the whole scan's are counted (_recount)."""
    from zelvar._records import replace
    from zelvar.scanner import _most_severe, most_confident

    kept = {(f.line, tuple(r.id for r in f.rules)): f for f in before}
    out: list[Finding] = []
    for line in sorted(anchored):
        rules = anchored[line]
        level = levels.get(line)
        same = kept.get((line, tuple(r.id for r in rules)))
        if same is not None:
            if level is not None and same.confidence != level:
                same = replace(same, confidence=level)
            out.append(same)
            continue
        start = starts[line - 1]
        end = source.find(b"\n", start)
        content = source[start:len(source) if end < 0 else end].decode("utf-8", "replace").strip()
        top = _most_severe(rules)  # as the scanner names a line
        out.append(replace(
            before[0], line=line, rule_ids=list(dict.fromkeys(r.id for r in rules)),
            category=top.category, severity=top.severity, message=top.message,
            references=list(dict.fromkeys(ref for r in rules for ref in r.references)),
            line_content=content, fingerprint="", suppressed=False, rules=rules,
            confidence=level or most_confident(rules)))
    return out


def _recount(findings: list[Finding], paths: set[str]) -> list[Finding]:
    """The findings with the fingerprints of those below `paths` (relative
    paths whose findings changed) made again: a fingerprint counts equal
    (path, rules, line) triples across the whole scan, roots included."""
    from zelvar import _native
    from zelvar._records import replace

    counts: dict[tuple[str, str, str], int] = {}
    out = []
    for finding in findings:
        if finding.relative_path in paths:
            joined = ",".join(finding.rule_ids)
            key = (finding.relative_path, joined, finding.line_content)
            counts[key] = occurrence = counts.get(key, 0) + 1
            fingerprint = _native.fingerprint(finding.relative_path, joined, finding.line_content,
                                              occurrence)
            if fingerprint != finding.fingerprint:
                finding = replace(finding, fingerprint=fingerprint)
        out.append(finding)
    return out
