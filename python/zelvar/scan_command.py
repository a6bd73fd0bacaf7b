"""The command line's side of the scanner: the rule and file options applied
to a plan (scan_options holds them), loading rules loudly (every diagnostic, exit 2 before anything is scanned), and
progress drawn from the scan itself."""

from __future__ import annotations

import os
import sys
import time

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    import argparse
    from typing import Any, TextIO

if TYPE_CHECKING:
    from zelvar.ruleset import Diagnostic, Rule, RuleSet
    from zelvar.scanner import Finding, ScanResult


class RulesUnusable(Exception):
    """Rules that cannot be used; the diagnostics were already printed."""


def print_diagnostics(diagnostics: list[Diagnostic], stream: TextIO) -> None:
    from zelvar.render import printable

    for diagnostic in diagnostics:
        stream.write(f"zelvar: {printable(str(diagnostic))}\n")


def load_rules(dirs: list[str], *, packs: bool = True,
               purposes: tuple[str, ...] = ("scan", "audit")) -> RuleSet:
    """The effective rules, compiled for `purposes`; on any unusable rule
    every diagnostic is printed to standard error and RulesUnusable raised."""
    from zelvar.ruleset import RuleError, RuleSet

    for directory in dirs:
        if not os.path.isdir(directory):
            raise RulesUnusable(f"rule directory not found: {directory}")
    try:
        ruleset = RuleSet.load(dirs, packs=packs, purposes=purposes)
    except RuleError as error:
        print_diagnostics(error.diagnostics, sys.stderr)
        errors = sum(d.level == "error" for d in error.diagnostics)
        raise RulesUnusable(f"{errors} unusable rule{'s' if errors != 1 else ''}; "
                            "nothing was run") from None
    print_diagnostics(ruleset.warnings, sys.stderr)
    return ruleset


class ProgressLine:
    """Files done of files found, on standard error when it is a terminal:
    quiet for the first second, then redrawn at most ten times a second,
    and wiped at the end. Found files are counted as the walk lists them,
    so the total shows "+" while it still grows."""

    QUIET_SECONDS = 1.0
    INTERVAL = 0.1

    def __init__(self, label: str, stream: TextIO) -> None:
        try:
            self.enabled = stream.isatty()
        except ValueError:
            self.enabled = False
        self.stream = stream
        from zelvar.render import printable

        label = printable(label)  # a changed file's name, from git: text from others
        self.label = label if len(label) <= 40 else "..." + label[-37:]
        self.started = time.monotonic()
        self.drawn_at = 0.0
        self.drawn = False
        self.found_at_draw = -1

    def __call__(self, done: int, found: int) -> None:
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.started < self.QUIET_SECONDS or now - self.drawn_at < self.INTERVAL:
            return
        # The walk finds files while others are read: while the count still
        # grows it is shown as a lower bound.
        growing = "+" if found != self.found_at_draw else ""
        self.found_at_draw = found
        self.drawn_at = now
        self.drawn = True
        self.stream.write(f"\r\033[Kzelvar: scanning {self.label}: {done} of {found}{growing} files")
        self.stream.flush()

    def close(self) -> None:
        if self.drawn:
            self.stream.write("\r\033[K")
            self.stream.flush()


def apply_to_plan(plan: Any, args: argparse.Namespace) -> None:
    """Adds the command line's rule and file options to a scan plan."""
    if args.threads is not None and args.threads < 0:
        from zelvar.scan_flow import FlowError

        raise FlowError("--threads must not be negative")
    plan.rule_dirs = [*plan.rule_dirs, *args.rule_dirs_given]
    plan.cli_include = list(args.include)
    plan.cli_exclude = list(args.exclude)
    plan.use_ignore_files = not args.no_ignore
    plan.syntax = not args.no_syntax
    plan.threads = args.threads
    plan.packs = not args.no_packs


def gate_verdict(ruleset: RuleSet, payload: bytes, version: str) -> Any:
    """The product gate's verdict on `payload` in the engine's form (its
    keys, in its order, risk from the number of violations) with the
    gate's own after them: the injection score and each finding with its
    place, masked span, family and normalisation. None when the payload is
    not UTF-8."""
    from zelvar import _native
    from zelvar.scanner import Scanner

    started = time.perf_counter()
    try:
        result = Scanner(ruleset).audit(payload)
    except ValueError:
        return None
    micros = int((time.perf_counter() - started) * 1e6)
    # A built-in row reports the engine's own violation text; other rules
    # their id and message.
    builtin = {r.id for r in ruleset.rules if r.builtin_row is not None}
    violations = [f.message if f.rule_id in builtin else f"{f.rule_id}: {f.message}" for f in result.findings]
    score, level = _native.risk(len(result.findings))
    return {"is_compliant": result.compliant, "rule_version": version, "violations": violations,
            "matched_rule_ids": [f.rule_id for f in result.findings], "risk_score": score, "risk_level": level,
            "execution_microsec": micros, "injection_score": result.score,
            "findings": [{"rule_id": f.rule_id, "family": f.family, "severity": f.severity, "offset": f.offset,
                          "end": f.end, "span": f.span, "normalisation": f.normalisation, "message": f.message,
                          "references": list(f.references)} for f in result.findings]}


def _rule_json(rule: Rule) -> dict[str, object]:
    return {"id": rule.id, "name": rule.name, "category": rule.category, "severity": rule.severity,
            "confidence": rule.confidence, "references": list(rule.references), "source": rule.source,
            "help": rule.help, "applies_to": list(rule.applies_to), "enabled": rule.enabled}


def listing(ruleset: RuleSet, as_json: bool) -> str:
    import json

    from zelvar.render import plural, printable

    if as_json:
        return json.dumps({"rules": [_rule_json(r) for r in ruleset.rules]}, indent=2,
                          ensure_ascii=False)
    builtin = sum(r.source == "builtin" for r in ruleset.rules)
    lines = [f"{plural(len(ruleset.rules), 'rule')} ({builtin} built-in)"]
    width = max((len(r.id) for r in ruleset.rules), default=0)
    for rule in ruleset.rules:
        state = "" if rule.enabled else "  [disabled]"
        refs = f"  {', '.join(rule.references)}" if rule.references else ""
        lines.append(printable(f"  {rule.id:<{width}}  {rule.severity:<8}  {rule.confidence:<6}  "
                               f"{rule.category:<10}  "
                               f"{rule.name}{refs}  ({rule.source}){state}"))
    return "\n".join(lines)


def check_text(dirs: list[str], as_json: bool, packs: bool = True) -> tuple[str, int]:
    """The diagnostics of the rules below `dirs` and the exit status: 2 when
    any is an error, else 0 (warnings alone do not stop a scan either)."""
    import json

    from zelvar.render import plural, printable
    from zelvar.ruleset import RuleSet

    diagnostics = RuleSet.check(dirs, packs=packs)
    status = 2 if any(d.level == "error" for d in diagnostics) else 0
    if as_json:
        return json.dumps({"diagnostics": [
            {"file": d.file, "line": d.line, "rule_id": d.rule_id, "reason": d.reason, "level": d.level}
            for d in diagnostics]}, indent=2, ensure_ascii=False), status
    lines = [printable(str(d)) for d in diagnostics]
    lines.append(f"{plural(len(diagnostics), 'problem')} in {', '.join(dirs)}" if diagnostics
                 else f"no problems in {', '.join(dirs)}")
    return "\n".join(lines), status
