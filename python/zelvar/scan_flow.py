"""What `zelvar scan` does around the scanner for a repository adopting it:
configuration, which paths (overlaps removed, or what git says changed),
rule selection and severity overrides, the baseline, and the exit status.

    plan = prepare(args, format_given)   # before: paths, configuration, rule policy
    scanned = run(plan)                  # the scan, root by root
    outcome = finish(plan, scanned.findings)   # after: baseline, what to report, status
"""

from __future__ import annotations

import gc
import os
import sys
from zelvar._records import dataclass, field

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    import argparse
    from collections.abc import Sequence
    from typing import Any

from zelvar import config as config_module
from zelvar.gating import GatingError, Policy, RuleInfo, at_least

class FlowError(ValueError):
    """A usage problem found while preparing or finishing a scan."""


@dataclass
class Plan:
    paths: list[str]
    config: config_module.Config
    policy: Policy
    where: dict[str, str]  # select/ignore/severity -> where the names came from
    fail_on: str
    format: str
    rule_dirs: list[str]
    include: list[str]
    exclude: list[str]
    baseline: str | None  # path to compare against
    write_baseline: str | None
    show_baselined: bool
    changed: str | None
    # The command line's rule and file options (see scan_options.RULE_OPTIONS):
    # globs relative to each scanned root, ignore files, threads, shipped packs.
    cli_include: list[str] = field(default_factory=list)
    cli_exclude: list[str] = field(default_factory=list)
    use_ignore_files: bool = True
    syntax: bool = True  # code rules confirmed by the syntax of parsed files
    threads: int | None = None
    packs: bool = True
    # With `changed`: the paths given, which are walked as a full scan walks
    # them, reading only the changed files (`paths`) that the walk selects.
    changed_roots: list[str] = field(default_factory=list)
    # Findings less confident are neither reported nor fail the scan.
    min_confidence: str = "medium"
    # Globs of test files, whose findings rank one step lower in confidence.
    test_paths: list[str] = field(default_factory=list)
    # `--history [RANGE]` ("" for every reference) or `--staged`: the blobs
    # of the repository at the one path, not its files (history.py).
    history: str | None = None
    staged: bool = False


def _names(values: list[str]) -> list[str]:
    return [name.strip() for value in values for name in value.split(",") if name.strip()]


def distinct_paths(paths: list[str]) -> list[str]:
    """The paths with repeats and paths inside another given folder left
    out (`zelvar scan src src/app` scans src once), in the order given.
    Linear in the number of paths: a pre-commit hook passes thousands."""
    real = [os.path.realpath(path) for path in paths]
    folders = {mine for mine in real if os.path.isdir(mine)}
    kept: list[str] = []
    seen: set[str] = set()
    for path, mine in zip(paths, real):
        if mine in seen:
            continue
        seen.add(mine)
        parent, above = os.path.dirname(mine), mine
        covered = False
        while parent != above:
            if parent in folders:
                covered = True
                break
            parent, above = os.path.dirname(parent), parent
        if not covered:
            kept.append(path)
    return kept


def prepare(args: argparse.Namespace, format_given: bool) -> Plan:
    paths = list(args.paths)
    history, staged = _history_args(args, paths)
    if args.changed not in (None, "HEAD") and os.path.exists(args.changed):
        from zelvar.changed import is_commit

        # `zelvar scan --changed src`: a path, not a reference, unless it is both.
        if not is_commit(args.changed):
            paths.insert(0, args.changed)
            args.changed = "HEAD"
    if not paths:
        if args.changed is None and history is None and not staged:
            raise FlowError("the following arguments are required: PATH")
        paths = ["."]
    try:
        if args.no_config:
            cfg = config_module.Config()
        else:
            cfg = config_module.load(paths, args.config)
    except config_module.ConfigError as error:
        raise FlowError(str(error)) from error

    source = "command line"
    where = {"select": "--select", "ignore": "--ignore", "severity": "severity"}
    select, ignore = _names(args.select), _names(args.ignore)
    if select:
        cfg.set("select", select, source)
    elif cfg["select"]:
        where["select"] = f"{cfg.file}: select"
    if ignore:
        cfg.set("ignore", cfg["ignore"] + ignore, source)
    if cfg["ignore"] and not ignore:
        where["ignore"] = f"{cfg.file}: ignore"
    if cfg["severity"]:
        where["severity"] = f"{cfg.file}: severity"
    if args.fail_on is not None:
        cfg.set("fail-on", args.fail_on, source)
    if format_given:
        cfg.set("format", args.format, source)
    if getattr(args, "min_confidence", None) is not None:
        cfg.set("min-confidence", args.min_confidence, source)
    if getattr(args, "no_test_demotion", False):
        cfg.set("test-paths", [], source)
    # Writing a baseline compares with one only when asked to: the configured
    # file may be the one being created.
    baseline = args.baseline or (None if args.write_baseline
                                 else config_module.resolve(cfg, "baseline"))
    if args.baseline:
        cfg.set("baseline", args.baseline, source)

    if args.changed is not None and args.write_baseline is not None:
        raise FlowError("--write-baseline records the findings of the whole scan; "
                        "it cannot be combined with --changed")
    changed_roots: list[str] = []
    if args.changed is not None:
        from zelvar.changed import ChangedError, changed_files

        changed_roots = distinct_paths(paths)
        try:
            paths = changed_files(args.changed, changed_roots)
        except ChangedError as error:
            raise FlowError(str(error)) from error
    elif history is None and not staged:
        paths = distinct_paths(paths)

    return Plan(
        paths=paths, config=cfg,
        policy=Policy(select=cfg["select"], ignore=cfg["ignore"], severity=cfg["severity"]),
        where=where, fail_on=cfg["fail-on"], format=cfg["format"],
        rule_dirs=config_module.resolve(cfg, "rule-dirs") or [],
        include=list(cfg["include"]), exclude=list(cfg["exclude"]),
        baseline=baseline, write_baseline=args.write_baseline,
        show_baselined=args.show_baselined, changed=args.changed, changed_roots=changed_roots,
        min_confidence=cfg["min-confidence"], test_paths=list(cfg["test-paths"]),
        history=history, staged=staged)


def _history_args(args: argparse.Namespace, paths: list[str]) -> tuple[str | None, bool]:
    """--history's range ("" for every reference) and --staged, checked
    against the options they cannot go with; `paths` gets a path that
    --history took for its range (`zelvar scan --history repo`)."""
    history, staged = getattr(args, "history", None), bool(getattr(args, "staged", False))
    if history is None and not staged:
        return None, False
    what = "--staged" if staged else "--history"
    if history is not None and staged:
        raise FlowError("--history and --staged cannot be combined")
    if args.changed is not None:
        raise FlowError(f"{what} cannot be combined with --changed")
    if history and os.path.isdir(history) and not paths:
        from zelvar.changed import is_commit

        if not is_commit(history):
            paths.append(history)
            history = ""
    if len(paths) > 1:
        raise FlowError(f"{what} scans one repository; {len(paths)} paths were given")
    return history, staged


@dataclass
class Scanned:
    findings: list[Any]
    rules: list[Any]  # the rules that ran
    files_scanned: int = 0
    lines_scanned: int = 0
    duration_ms: float = 0.0
    skipped: list[Any] = field(default_factory=list)
    refused: list[str] = field(default_factory=list)  # named files the configuration excludes
    raw_paths: dict[str, bytes] = field(default_factory=dict)  # ScanResult.raw_paths


def load_rules(plan: Plan) -> Any:
    """The rules to run: the rule set with --select/--ignore applied and
    severities overridden, before the scan, so that a finding is named after
    its most severe rule that is on."""
    from zelvar import RuleError, RuleSet
    from zelvar.scan_command import print_diagnostics

    try:
        # Compiled for the scan only: the audit's database is not used here.
        ruleset = RuleSet.load(dirs=plan.rule_dirs, packs=plan.packs, purposes=("scan",))
    except RuleError as error:
        # One diagnostic a line, as `rules --check` gives them.
        print_diagnostics(error.diagnostics, sys.stderr)
        errors = sum(d.level == "error" for d in error.diagnostics)
        raise FlowError(f"rules cannot be used ({errors} error{'s' if errors != 1 else ''}); "
                        "nothing was scanned") from error
    print_diagnostics(ruleset.warnings, sys.stderr)

    if not plan.policy.active:
        return ruleset  # every rule on, as rated: the set compiled by load runs
    from zelvar.coverage import skip_rule

    try:
        plan.policy.check([RuleInfo(r.id, r.category, r.severity, r.message)
                           for r in [*ruleset.rules, skip_rule()]], plan.where)
    except GatingError as error:
        raise FlowError(str(error)) from error
    # The same rules' confirm specs: known to compile when the loaded set's were.
    return RuleSet(rules=[plan.policy.adjusted(rule) for rule in ruleset.rules
                          if plan.policy.enabled(rule)], cache_dir=ruleset.cache_dir,
                   _specs_checked=ruleset._specs_checked)


def run(plan: Plan, progress: Any = None, rows: bool = False, count_only: bool = False) -> Scanned:
    """Scan the plan's paths. Configuration globs are relative to the
    configuration's folder: each root gets them re-anchored, and a file named
    on the command line that they exclude is refused, with a message.
    `rows`: the findings are kept natively (finding_rows.FindingRows), for a
    report that writes them from there. `count_only`: the same files are read
    and counted without any rule (`--summary`; half the time of matching)."""
    from zelvar import Scanner, _native
    from zelvar.coverage import skip_rule
    from zelvar.suppression import mark

    ruleset = load_rules(plan)  # when only counting too: the same checks, the same errors
    if count_only:
        from zelvar.ruleset import RuleSet

        ruleset = RuleSet(rules=[])
    # Files that could not be read are findings of this rule (coverage.py).
    unread: Any = skip_rule()
    unread_rule = plan.policy.adjusted(unread) if plan.policy.enabled(unread) else None
    findings: Any = []
    if rows:
        from zelvar.finding_rows import FindingRows

        findings = FindingRows()
    scanned = Scanned(findings=findings, rules=[rule for rule in ruleset.rules if rule.runs])
    cfg = plan.config
    if plan.history is not None or plan.staged:
        return _run_history(plan, ruleset, unread_rule, scanned, progress)
    groups: dict[tuple[tuple[str, ...], tuple[str, ...], tuple[str, ...] | None], list[str]] = {}
    targets = ([(path, None) for path in plan.paths] if plan.changed is None
               else _changed_targets(plan))
    for path, only in targets:
        if os.path.isdir(path):
            include = config_module.rebase_globs(plan.include, cfg.directory, path,
                                                 exclude=False)
            exclude = config_module.rebase_globs(plan.exclude, cfg.directory, path,
                                                 exclude=True)
            if plan.include and not include:
                continue  # nothing below this root can be included
            exclude += _own_files(plan, path)
        else:
            include, exclude = [], []
            relative = config_module.relative_to_config(path, cfg)
            if relative is not None and (
                    (plan.exclude and _native.path_matches(plan.exclude, relative))
                    or (plan.include and not _native.path_matches(plan.include, relative))):
                scanned.refused.append(path)
                continue
        groups.setdefault((tuple(include), tuple(exclude), only), []).append(path)
    # The findings live until the command ends, and none is part of a cycle:
    # the cyclic collector is kept from passing over them again and again as
    # they are made (10 ms of 40,000 findings' 60), and they are left out of
    # its later passes.
    collecting = gc.isenabled()
    gc.disable()
    try:
        for (included, excluded, only), roots in groups.items():
            scanner = Scanner(ruleset, include=[*included, *plan.cli_include],
                              exclude=[*excluded, *plan.cli_exclude],
                              use_ignore_files=plan.use_ignore_files, threads=plan.threads,
                              syntax=plan.syntax, only=only, test_paths=plan.test_paths,
                              min_confidence=plan.min_confidence)
            result = scanner._scan_rows(roots, progress) if rows else scanner.scan(roots, progress)
            mark(result.findings)
            scanned.findings.extend(result.findings)
            if unread_rule is not None and result.skipped:
                _add_unread(scanned, result.skipped, unread_rule, rows)
            scanned.files_scanned += result.files_scanned
            scanned.lines_scanned += result.lines_scanned
            scanned.duration_ms += result.duration_ms
            scanned.skipped.extend(result.skipped)
            scanned.raw_paths.update(result.raw_paths)
    finally:
        gc.freeze()
        if collecting:
            gc.enable()
    return scanned


def _run_history(plan: Plan, ruleset: Any, unread_rule: Any, scanned: Scanned, progress: Any) -> Scanned:
    """The history (or the index) of the repository at the plan's path.
    Globs are relative to the repository's top; code rules are matched line
    by line (the syntax layer reads files from the work tree, not blobs)."""
    from zelvar import Scanner, history
    from zelvar.suppression import mark

    root = plan.paths[0]
    what = "--staged" if plan.staged else "--history"
    try:
        repo = history.repository(root, what)
    except history.HistoryError as error:
        raise FlowError(str(error)) from error
    top = repo.work_tree or root
    include = config_module.rebase_globs(plan.include, plan.config.directory, top, exclude=False)
    exclude = config_module.rebase_globs(plan.exclude, plan.config.directory, top, exclude=True)
    if plan.include and not include:
        return scanned
    scanner = Scanner(ruleset, include=[*include, *plan.cli_include], exclude=[*exclude, *plan.cli_exclude],
                      use_ignore_files=plan.use_ignore_files, threads=plan.threads, syntax=False)
    try:
        result = history.scan(scanner, repo, root, plan.history or None, plan.staged, progress)
    except history.HistoryError as error:
        raise FlowError(str(error)) from error
    mark(result.findings)
    scanned.findings = list(result.findings)
    if unread_rule is not None and result.skipped:
        _add_unread(scanned, result.skipped, unread_rule, False)
    scanned.files_scanned = result.files_scanned
    scanned.lines_scanned = result.lines_scanned
    scanned.duration_ms = result.duration_ms
    scanned.skipped = list(result.skipped)
    return scanned


def _add_unread(scanned: Scanned, skipped: list[Any], rule: Any, rows: bool) -> None:
    from zelvar.coverage import skip_findings

    found = skip_findings(skipped, rule)
    if not found:
        return
    if rows:
        from zelvar.finding_rows import FindingRows

        extra = FindingRows()
        extra._records = found
        scanned.findings.extend(extra)
    else:
        scanned.findings.extend(found)
    if rule not in scanned.rules:
        scanned.rules.append(rule)


def _changed_targets(plan: Plan) -> list[tuple[str, tuple[str, ...] | None]]:
    """What `--changed` scans: each folder given, walked with the selection
    of a full scan but reading only its changed files (paths below it); a
    file given, when it changed, read whatever its kind as any named file."""
    changed = {os.path.join(os.path.realpath(os.path.dirname(f) or "."), os.path.basename(f))
               for f in plan.paths}
    targets: list[tuple[str, tuple[str, ...] | None]] = []
    for root in plan.changed_roots:
        real = os.path.realpath(root)
        if not os.path.isdir(root):
            if real in changed:
                targets.append((root, None))
            continue
        inside = real.rstrip(os.sep) + os.sep
        below = sorted(os.path.relpath(f, real).replace(os.sep, "/")
                       for f in changed if f.startswith(inside))
        if below:
            # One root per scanner: the paths are below this root alone.
            targets.append((root, tuple(below)))
    return targets


def _own_files(plan: Plan, root: str) -> list[str]:
    """Anchored globs for the baseline files below `root`: they list rule ids
    and fingerprints, and are never scanned."""
    globs = []
    for path in {plan.baseline, plan.write_baseline} - {None}:
        assert path is not None
        relative = os.path.relpath(os.path.abspath(path), os.path.abspath(root))
        if not relative.startswith(".."):
            escaped = "".join("\\" + c if c in "*?[]\\!" else c
                              for c in relative.replace(os.sep, "/"))
            globs.append("/" + escaped)
    return globs


@dataclass
class Outcome:
    findings: list[Any]  # to report, in order
    states: list[str] | None  # baseline state of each reported finding, if a baseline is used
    baselined: int = 0
    gone: list[Any] = field(default_factory=list)  # baseline entries that no longer occur
    written: int | None = None  # entries written with --write-baseline
    status: int = 0
    # Every finding and its state, baselined ones included (SARIF lists all).
    all_findings: list[Any] | None = None
    all_states: list[str] | None = None
    below_confidence: int = 0  # reported findings left out by the minimum confidence


def finish(plan: Plan, findings: list[Any]) -> Outcome:
    outcome = Outcome(findings=findings, states=None)
    if plan.baseline is None and plan.write_baseline is None:
        return _gate(plan, _confident(plan, outcome))  # no baseline: its module is not even imported
    from zelvar import baseline as baseline_module
    # The baseline file lists fingerprints and rule ids: never a finding.
    # Asked once per file, not per finding (two stat calls each).
    files = findings.files() if hasattr(findings, "files") else {f.file for f in findings}
    own = {file for file in files
           if any(baseline_module.is_baseline_file(file, path)
                  for path in (plan.baseline, plan.write_baseline))}
    if own:
        findings = [f for f in findings if f.file not in own]

    outcome.findings = findings
    if plan.baseline is not None:
        try:
            accepted = baseline_module.read(plan.baseline)
        except baseline_module.BaselineError as error:
            raise FlowError(str(error)) from error
        comparison = baseline_module.compare(accepted, findings, plan.paths)
        states = comparison.states
        outcome.all_findings, outcome.all_states = findings, states
        summary = getattr(findings, "summary", None)  # findings kept natively
        if summary is not None:
            count, suppressed, active, _ = summary(states)
            outcome.baselined = count - suppressed - active
        else:
            outcome.baselined = sum(1 for f, s in zip(findings, states)
                                    if s == "unchanged" and not f.suppressed)
        # Entries of rules switched off by this run are not gone, only unasked.
        outcome.gone = [entry for entry in comparison.gone
                        if not plan.policy.active or any(
                            plan.policy.enabled_id(rule_id) for rule_id in entry.rule_ids)]
        if plan.show_baselined:
            outcome.findings, outcome.states = findings, states
        elif hasattr(findings, "take"):
            new = [i for i, s in enumerate(states) if s == "new"]
            outcome.findings, outcome.states = findings.take(new), ["new"] * len(new)
        else:
            pairs = [(f, s) for f, s in zip(findings, states) if s == "new"]
            outcome.findings = [f for f, _ in pairs]
            outcome.states = [s for _, s in pairs]
    if plan.write_baseline is not None:
        try:
            # Every finding, whatever its confidence: a later run with a
            # lower minimum finds them accepted.
            outcome.written = baseline_module.write(plan.write_baseline, findings)
        except baseline_module.BaselineError as error:
            raise FlowError(str(error)) from error
        return _confident(plan, outcome)  # recording the findings accepts them: exit 0
    return _gate(plan, _confident(plan, outcome))


def _confident(plan: Plan, outcome: Outcome) -> Outcome:
    """The outcome without the findings below the minimum confidence, from
    the reported ones and from all of them. The baseline was compared with
    every finding first: no entry reads as gone because it is not shown."""
    from zelvar.ruleset import CONFIDENCES

    if plan.min_confidence not in CONFIDENCES[1:]:
        return outcome
    allowed = CONFIDENCES[CONFIDENCES.index(plan.min_confidence):]
    before = len(outcome.findings)
    outcome.findings, outcome.states = _kept(outcome.findings, outcome.states, allowed)
    outcome.below_confidence = before - len(outcome.findings)
    if outcome.all_findings is not None:
        outcome.all_findings, outcome.all_states = _kept(outcome.all_findings, outcome.all_states,
                                                         allowed)
    return outcome


def _kept(findings: Any, states: list[str] | None,
          allowed: tuple[str, ...]) -> tuple[Any, list[str] | None]:
    """The findings (and their states) whose confidence is one of `allowed`."""
    if hasattr(findings, "with_confidence"):  # kept natively
        indices = findings.with_confidence(allowed)
        if len(indices) == len(findings):
            return findings, states
        return findings.take(indices), None if states is None else [states[i] for i in indices]
    indices = [i for i, f in enumerate(findings) if f.confidence in allowed]
    if len(indices) == len(findings):
        return findings, states
    return [findings[i] for i in indices], None if states is None else [states[i] for i in indices]


def _gate(plan: Plan, outcome: Outcome) -> Outcome:
    """Sets the exit status: 1 when a reported finding fails the gate."""
    summary = getattr(outcome.findings, "summary", None)  # findings kept natively
    if summary is not None:
        severities = summary(outcome.states)[3]
        outcome.status = 1 if any(at_least(severity, plan.fail_on) for severity in severities) else 0
        return outcome
    # The first failing finding decides; the severities that fail are known
    # before any finding is looked at.
    failing = {severity for severity in {f.severity for f in outcome.findings}
               if at_least(severity, plan.fail_on)}
    states: Sequence[str | None] = (outcome.states if outcome.states is not None
                                    else [None] * len(outcome.findings))
    fails = any(not f.suppressed and state != "unchanged" and f.severity in failing
                for f, state in zip(outcome.findings, states))
    outcome.status = 1 if fails else 0
    return outcome


def notes(plan: Plan, outcome: Outcome) -> list[str]:
    """Lines for standard error about the baseline."""
    lines = []
    if outcome.written is not None:
        lines.append(f"zelvar: wrote {outcome.written} baseline "
                     f"{'entry' if outcome.written == 1 else 'entries'} to {plan.write_baseline}")
    if outcome.gone:
        count = len(outcome.gone)
        lines.append(f"zelvar: {count} baseline {'entry' if count == 1 else 'entries'} of "
                     f"{plan.baseline} no longer occur{'s' if count == 1 else ''} "
                     "(rewrite it with --write-baseline to shrink it):")
        lines.extend(f"  {entry.file}  {', '.join(entry.rule_ids)}  {entry.message}"
                     for entry in outcome.gone)
    return lines


def write_notes(plan: Plan, outcome: Outcome) -> None:
    from zelvar.render import printable

    # Baseline entries and file names are text from others: one line each.
    for line in notes(plan, outcome):
        sys.stderr.write(printable(line) + "\n")
