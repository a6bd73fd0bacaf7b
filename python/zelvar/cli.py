"""The `zelvar` command line: thin, scriptable wrappers around ZelvarEngine.

Exit status, as linters and secret scanners use it: 0 when all is well, 1
when the command found something (findings, a non-compliant payload, an
invalid signature), 2 for usage errors, inputs that cannot be used and
faults of zelvar itself (one line; ZELVAR_DEBUG=1 prints the traceback).
"""

from __future__ import annotations

import os
import sys

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable
    from typing import Any, NoReturn, TextIO

from zelvar.render import (Style, audit_text, colour_wanted, fields_text, plural, printable,
                           statutes_text, summary_text)

if TYPE_CHECKING:
    from zelvar_core import ScanSummary, ZelvarEngine

EXIT_OK = 0
EXIT_FOUND = 1
EXIT_USAGE = 2
EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE, as a shell reports a process the signal ended


class UserError(Exception):
    """A problem with the user's input, reported as one line and exit status 2."""


MITIGATION_FILE = os.path.join("zelvar", "governance", "mitigation.zelvar")
WORKSPACE = ".zelvar"  # the engine's folder, holding the journal


def _engine(*, workspace: bool = False, mitigations: bool = False) -> ZelvarEngine:
    """A new engine.

    An engine creates its workspace folder ".zelvar" and reads its mitigation
    file in the current directory. Only the ledger commands want the
    workspace; every other command builds its engine in a scratch directory
    so that it leaves nothing behind (a scan runs in pre-commit hooks and CI),
    with a link to the current directory's mitigation file when it needs one.
    """
    import tempfile

    from zelvar_core import ZelvarEngine

    if workspace:
        return ZelvarEngine()
    here = os.getcwd()
    with tempfile.TemporaryDirectory(prefix="zelvar-") as scratch:
        if mitigations and os.path.lexists(MITIGATION_FILE):
            link = os.path.join(scratch, MITIGATION_FILE)
            os.makedirs(os.path.dirname(link))
            os.symlink(os.path.abspath(MITIGATION_FILE), link)
        os.chdir(scratch)
        try:
            return ZelvarEngine()
        finally:
            os.chdir(here)


# Set by a command that ends with every file it wrote closed, no thread
# running and nothing registered to run at exit (a scan): the console script
# then ends the process without the interpreter's teardown (console.py).
finished_with_nothing_open = False


def _emit(text: str | list[str], destination: str | None = None) -> None:
    """Writes `text`, or its pieces one after the other, ending with a
    newline. Many pieces (a SARIF log's, a few per result) are joined first:
    a write per piece costs more than the copy."""
    if isinstance(text, str):
        pieces = [text]
    elif len(text) > 1024:
        pieces = ["".join(text)]
    else:
        pieces = text
    if not pieces or not pieces[-1].endswith("\n"):
        pieces = [*pieces, "\n"]
    if destination is None:
        sys.stdout.writelines(pieces)
        return
    try:
        with open(destination, "w", encoding="utf-8") as out:
            out.writelines(pieces)
    except OSError as error:
        raise UserError(f"cannot write {destination}: {error.strerror or error}") from error


def _json(value: Any) -> str:
    import json

    return json.dumps(value, indent=2, ensure_ascii=False)


def _style(stream: TextIO) -> Style:
    return Style(colour_wanted(stream))


def _read_payload(source: str) -> bytes:
    if source == "-":
        if sys.stdin.isatty():
            sys.stderr.write("zelvar: reading the payload from the terminal; end it with Ctrl-D\n")
        return sys.stdin.buffer.read()
    from zelvar.input_files import PAYLOAD_LIMIT, InputFileError, read_bytes

    try:
        return read_bytes(source, "", PAYLOAD_LIMIT)
    except InputFileError as error:
        raise UserError(str(error)) from None


def _key(args: argparse.Namespace, kind: str) -> str:
    """The key of sign and verify (`kind` "private" or "public"): --key, or
    --key-file, which may hold the bare key, the JSON that `zelvar keygen
    --output` writes, or PEM. A key that cannot be used is a usage error,
    never a failed signature check."""
    from zelvar import keys

    try:
        if args.key is not None:
            text, source = str(args.key), "--key"
        else:
            # Read first: a file that cannot be read is not worth a warning.
            text, source = keys.read_text(args.key_file), f"key file {args.key_file}"
            if kind == "private" or args.scheme == "hmac":
                keys.warn_if_exposed(args.key_file)
        if args.scheme == "hmac":
            if not text:
                raise keys.KeyFileError(f"{source} holds an empty secret")
            return text
        return keys.ed25519_key(text, kind, source)
    except keys.KeyFileError as error:
        raise UserError(str(error)) from error


# ---- commands ---------------------------------------------------------------


def _check_path(path: str) -> None:
    if not os.path.lexists(path):
        raise UserError(f"no such file or directory: {path}")
    try:
        path.encode("utf-8")
    except UnicodeEncodeError:
        # Python keeps undecodable bytes of a name as lone surrogates; the
        # engine takes UTF-8 text only.
        raise UserError(f"path is not valid UTF-8: {path}") from None


def cmd_scan(args: argparse.Namespace) -> int:
    from zelvar import scan_flow

    for path in args.paths:
        _check_path(path)
    try:
        plan = scan_flow.prepare(args, format_given=args.format is not None)
    except scan_flow.FlowError as error:
        raise UserError(str(error)) from error
    if args.summary:
        given = [option for option, value in (
            ("--baseline", args.baseline), ("--write-baseline", args.write_baseline),
            ("--select", args.select), ("--ignore", args.ignore), ("--fail-on", args.fail_on))
            if value]
        if given:
            raise UserError(f"--summary only counts files and lines; it takes no {given[0]}")
        return _summary_scan(args, plan)
    if not plan.paths:  # --changed, and nothing changed
        sys.stderr.write("zelvar: no changed files to scan\n")
    # JSON and SARIF reports are written from findings kept natively
    # (a baseline being written takes records).
    rows = plan.format in ("json", "sarif") and plan.write_baseline is None
    outcome, report = run_scan_plan(plan, args, rows=rows)
    _emit(_scan_report(report, plan.format, outcome, args.output), args.output)
    global finished_with_nothing_open
    finished_with_nothing_open = True
    return int(outcome.status)


def run_scan_plan(plan: Any, args: argparse.Namespace, rows: bool = False) -> tuple[Any, Any]:
    """The steps `zelvar scan` and `zelvar report` share once a plan is made:
    the scan with its progress line, the baseline's verdict, the notes on
    standard error, and the report of it all. Returns (outcome, report).
    `rows`: the findings are kept natively (scan_flow.run)."""
    from zelvar import scan_flow
    from zelvar.formats.report import Report
    from zelvar.scan_command import ProgressLine, apply_to_plan

    try:
        apply_to_plan(plan, args)
        label = plan.paths[0] if len(plan.paths) == 1 else plural(len(plan.paths), "path")
        line = ProgressLine(label, sys.stderr)
        try:
            scanned = scan_flow.run(plan, line, rows=rows)
        finally:
            line.close()
        outcome = scan_flow.finish(plan, scanned.findings)
    except scan_flow.FlowError as error:
        raise UserError(str(error)) from error
    _scan_notes(plan, scanned, allow_empty=bool(getattr(args, "allow_empty", False)))
    scan_flow.write_notes(plan, outcome)
    report = Report(findings=outcome.findings, states=outcome.states, rules=scanned.rules,
                    files_scanned=scanned.files_scanned, lines_scanned=scanned.lines_scanned,
                    duration_ms=scanned.duration_ms, skipped=scanned.skipped,
                    baselined=outcome.baselined,
                    baseline_path=plan.baseline,
                    base=_report_base(plan.paths), version=_engine_version(),
                    roots=[os.path.abspath(path) for path in plan.paths],
                    show_secrets=bool(getattr(args, "show_secrets", False)),
                    raw_paths=scanned.raw_paths,
                    below_confidence=outcome.below_confidence, min_confidence=plan.min_confidence)
    return outcome, report


def _scan_notes(plan: Any, scanned: Any, allow_empty: bool = False) -> None:
    """Nothing the user asked for goes unscanned without a word. Include
    globs that select nothing at all in the folders given are an error (exit
    status 2) unless `allow_empty`: a CI gate that reads no file (a glob
    that names no file, or names them from another folder) passes every
    change. An empty folder, or one whose files are all excluded, is what
    the user asked for; it gets a warning."""
    for path in scanned.refused:
        sys.stderr.write(f"zelvar: not scanned: {printable(path)} is excluded by the "
                         f"configuration ({printable(plan.config.file)})\n")
    # Files git reported as changed were not named by the user: the report
    # lists those it skipped (binary files, mostly), without a line each here.
    named = ({os.path.normpath(p) for p in plan.paths if not os.path.isdir(p)}
             if plan.changed is None else set())
    for skipped in scanned.skipped:
        if os.path.normpath(skipped.file) in named:
            sys.stderr.write(f"zelvar: not scanned: {printable(skipped.file)} ({skipped.reason})\n")
    if scanned.files_scanned == 0 and plan.paths:
        # Files named one by one (a pre-commit hook's, or --changed's) may
        # all be left out by the configuration: that commit has nothing to
        # scan, and passes.
        folders = [path for path in plan.paths if os.path.isdir(path)]
        globs = [*plan.include, *plan.cli_include]
        if folders and globs and not scanned.skipped and not allow_empty:
            raise UserError(f"nothing to scan: the include globs ({', '.join(globs)}) select no "
                            f"file in {folders[0]}; --allow-empty accepts an empty selection")
        sys.stderr.write("zelvar: warning: no files were scanned\n")


def _scan_report(report: Any, fmt: str, outcome: Any, output: str | None) -> str | list[str]:
    from zelvar.render import inert_json

    if fmt == "json":
        from zelvar.formats.json_report import pieces

        return inert_json(pieces(report))  # one finding per line
    if fmt == "sarif":
        from zelvar.formats.json_text import layered_pieces
        from zelvar.formats.sarif_report import log

        if report.states is not None and outcome.all_findings is not None:
            # Code scanning is told about baselined findings too, as such.
            report.findings, report.states = outcome.all_findings, outcome.all_states
        # log, runs, run, results: one result per line
        return inert_json(layered_pieces(log(report), depth=4))
    if fmt == "github":
        from zelvar.formats.github import workflow_commands

        return workflow_commands(report)
    from zelvar.formats.text_report import text

    written = text(report, _style(sys.stdout) if output is None else Style(False))
    if output is None and os.environ.get("GITHUB_ACTIONS") == "true":
        # Scanned text is shown escaped already; in a CI log, the runner is
        # told to read no command in it at all.
        from zelvar.render import paused_commands

        written = paused_commands(written)
    return written


def _report_base(paths: list[str]) -> str:
    if len(paths) == 1 and os.path.isdir(paths[0]):
        return os.path.abspath(paths[0])
    return os.getcwd()


def _engine_version() -> str:
    """The version (the engine's and the product's), built into the product's native module: no engine and no
    package metadata lookup (which alone costs more than a small scan)."""
    from zelvar import _native

    return str(_native.__version__)


def _summary_scan(args: argparse.Namespace, plan: Any) -> int:
    """Counts the files and lines that the scan reads: the same walk and
    reading (configuration, globs, ignore files and file kinds), no rule."""
    if args.format == "sarif":
        raise UserError("--summary has no findings to write as SARIF")
    from zelvar import scan_flow
    from zelvar.scan_command import ProgressLine, apply_to_plan

    label = plan.paths[0] if len(plan.paths) == 1 else plural(len(plan.paths), "path")
    try:
        apply_to_plan(plan, args)
        line = ProgressLine(label, sys.stderr)
        try:
            scanned = scan_flow.run(plan, line, rows=True, count_only=True)
        finally:
            line.close()
    except scan_flow.FlowError as error:
        raise UserError(str(error)) from error
    summary: ScanSummary = {
        "total_files_scanned": scanned.files_scanned,
        "total_lines_scanned": scanned.lines_scanned,
        "scan_latency_microsec": int(scanned.duration_ms * 1000),
    }
    _emit(_json(summary) if args.format == "json" else summary_text(summary), args.output)
    return EXIT_OK


def cmd_report(args: argparse.Namespace) -> int:
    from zelvar.htmlreport.command import run, scan

    for path in args.paths:
        _check_path(path)
    return run(args, error=UserError, scan=scan, engine=_engine)


def cmd_audit(args: argparse.Namespace) -> int:
    from zelvar import scan_command

    payload = _read_payload(args.payload)
    try:
        ruleset = scan_command.load_rules(args.rule_dirs_given, packs=not args.no_packs, purposes=("audit",))
    except scan_command.RulesUnusable as error:
        raise UserError(str(error)) from error
    verdict = scan_command.gate_verdict(ruleset, payload, _engine_version())
    if verdict is None:  # not UTF-8: the engine's own message, as both audits give it
        try:
            _engine().audit_payload(payload)
        except ValueError as error:
            raise UserError(str(error)) from error
        raise UserError("payload is not UTF-8")
    _emit(_json(verdict) if args.format == "json" else audit_text(verdict, _style(sys.stdout)))
    return EXIT_OK if verdict["is_compliant"] else EXIT_FOUND


def cmd_rules(args: argparse.Namespace) -> int:
    from zelvar import scan_command

    for directory in args.dirs:
        _check_path(directory)
        if not os.path.isdir(directory):
            raise UserError(f"not a directory: {directory}")
    if args.check:
        if not args.dirs:
            raise UserError("--check needs the rule directories to check")
        text, status = scan_command.check_text(args.dirs, args.format == "json", packs=not args.no_packs)
        _emit(text)
        return status
    try:
        ruleset = scan_command.load_rules(args.dirs, packs=not args.no_packs)
    except scan_command.RulesUnusable as error:
        raise UserError(str(error)) from error
    _emit(scan_command.listing(ruleset, args.format == "json"))
    return EXIT_OK


def cmd_heal(args: argparse.Namespace) -> int:
    payload = _engine(mitigations=True).generate_healing_payload(
        args.rule_id, args.name, args.severity, args.statute)
    _emit(_json(payload) if args.format == "json" else fields_text(dict(payload)))
    return EXIT_OK


def cmd_statutes(args: argparse.Namespace) -> int:
    # The engine's table is keyed by upper-case ids; people type "sec-001".
    rule_id = args.rule_id.strip()
    engine = _engine()
    rows = engine.get_statutory_mappings(rule_id)
    if not rows and rule_id.upper() != rule_id:
        rule_id = rule_id.upper()
        rows = engine.get_statutory_mappings(rule_id)
    args.rule_id = rule_id
    _emit(_json(rows) if args.format == "json"
          else statutes_text(args.rule_id, rows, _style(sys.stdout)))
    return EXIT_OK


def cmd_ledger(args: argparse.Namespace) -> int:
    # Without a workspace folder there is no journal, so nothing waits; the
    # engine is not built, because building it creates the folder.
    has_journal = os.path.lexists(WORKSPACE)
    if args.action == "count":
        pending = _engine(workspace=True).get_pending_ledger_count() if has_journal else 0
        _emit(_json({"pending": pending}) if args.format == "json"
              else f"{plural(pending, 'pending DAC block')}")
        if has_journal:  # the engine's count skips unreadable lines: name them
            from zelvar.ledger_cli import report_damage

            report_damage()
        return EXIT_OK
    try:
        flushed = _engine(workspace=True).flush_offline_queue() if has_journal else 0
    except OSError as error:  # "Failed to flush ledger queue: ..."
        raise UserError(str(error)) from error
    _emit(_json({"flushed": flushed}) if args.format == "json"
          else f"{plural(flushed, 'DAC block')} marked synced")
    return EXIT_OK


def cmd_keygen(args: argparse.Namespace) -> int:
    from zelvar import keys

    pair = keys.renamed(dict(_engine().generate_keypair()))
    public = {"public_key_hex": pair["public_key_hex"], "fingerprint": pair["fingerprint"]}
    if args.output is None:
        if args.pem:
            raise UserError("--pem writes files: give them a name with --output FILE")
        _emit(_json(pair) if args.format == "json" else fields_text(pair))
        return EXIT_OK
    # The key file holds the private key: readable by its owner only, and an
    # existing file is never overwritten.
    written = [args.output]
    try:
        if args.pem:
            private_pem, public_pem = keys.pem_pair(pair["private_key_hex"])
            if os.path.lexists(args.output + ".pub"):
                raise FileExistsError(17, "File exists", args.output + ".pub")
            keys.create_private_file(args.output, private_pem)
            with open(args.output + ".pub", "xb") as public_file:
                public_file.write(public_pem)
            written.append(args.output + ".pub")
        else:
            keys.create_private_file(args.output, (_json(pair) + "\n").encode())
    except OSError as error:
        name = error.filename or args.output
        raise UserError(f"cannot create {name}: {error.strerror or error}") from error
    except keys.KeyFileError as error:  # --pem without the `pem` extra
        raise UserError(str(error)) from error
    if args.format == "json":
        _emit(_json({**public, "files": written}))
    else:
        _emit(fields_text(public))
    return EXIT_OK


def cmd_sign(args: argparse.Namespace) -> int:
    key = _key(args, "private")
    engine = _engine()
    if args.scheme == "ed25519":
        signature = engine.sign_ed25519(args.chain_hash, key)
    else:
        signature = engine.sign_chain_hash(args.chain_hash, key)
    if signature is None:  # the key was checked above
        raise UserError("cannot sign an empty chain hash")
    _emit(_json({"scheme": args.scheme, "chain_hash": args.chain_hash, "signature": signature})
          if args.format == "json" else signature)
    return EXIT_OK


def cmd_verify(args: argparse.Namespace) -> int:
    key = _key(args, "public")
    engine = _engine()
    if args.scheme == "ed25519":
        valid = engine.verify_ed25519(args.chain_hash, args.signature, key)
    else:
        valid = engine.verify_chain_hash(args.chain_hash, args.signature, key)
    _emit(_json({"scheme": args.scheme, "valid": valid}) if args.format == "json"
          else ("valid" if valid else "invalid"))
    return EXIT_OK if valid else EXIT_FOUND


def cmd_config(args: argparse.Namespace) -> int:
    from zelvar import config

    _check_path(args.path)
    try:
        effective = config.load([args.path], args.config)
    except config.ConfigError as error:
        raise UserError(str(error)) from error
    _emit(_json(effective.as_dict()) if args.format == "json" else config.text(effective))
    return EXIT_OK


# ---- argument parsing -------------------------------------------------------


def build_parser(only: str | None = None) -> argparse.ArgumentParser:
    """The command line's argparse parser (see zelvar.cli_parser)."""
    from zelvar.cli_parser import build_parser as build

    return build(only)


def _command_in(argv: list[str]) -> str | None:
    """The command named by `argv`, when it comes first (the top-level
    options take no values); None otherwise."""
    return argv[0] if argv and not argv[0].startswith("-") else None


def _parse(argv: list[str]) -> Any:
    """The parsed command line: a plain `zelvar scan` by the quick parser of
    its option table, anything else (and whatever that parser leaves) by
    argparse."""
    command = _command_in(argv)
    if command == "scan":
        from zelvar.scan_options import Arguments, quick_parse

        values = quick_parse(argv[1:])
        if values is not None:
            return Arguments(command=command, **values, run=cmd_scan)
    parser = build_parser(command)
    args = parser.parse_args(argv)
    if args.command is None:
        parser.error("a COMMAND is required (see 'zelvar --help')")
    return args


def version_text() -> str:
    return f"zelvar {_engine_version()}"


def _fail(message: str) -> NoReturn:
    sys.stderr.write(f"zelvar: error: {printable(message)}\n")
    sys.exit(EXIT_USAGE)


def internal_error(error: BaseException) -> int:
    """Exit status 2 and one line for an exception nothing else handled: a
    traceback exits 1, which CI reads as "findings". ZELVAR_DEBUG=1 prints
    the traceback as well."""
    if os.environ.get("ZELVAR_DEBUG", "") not in ("", "0"):
        import traceback

        traceback.print_exception(error, file=sys.stderr)
    text = printable(f"{type(error).__name__}: {error}".rstrip(": "))
    if len(text) > 300:  # the message may quote input at length
        text = text[:300] + " [...]"
    try:
        sys.stderr.write(f"zelvar: internal error: {text} (ZELVAR_DEBUG=1 shows where)\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass
    return EXIT_USAGE


def main(argv: list[str] | None = None) -> int:
    try:
        return _main(argv)
    except Exception as error:  # noqa: BLE001 - every fault ends as exit status 2
        return internal_error(error)


def _main(argv: list[str] | None) -> int:
    try:
        # Findings quote source lines; never fail on a character the
        # terminal's encoding lacks.
        for stream in (sys.stdout, sys.stderr):
            reconfigure: Callable[..., None] | None = getattr(stream, "reconfigure", None)
            if reconfigure is not None:
                reconfigure(errors="backslashreplace")
        # Inside the `try`: Ctrl-C while the parser is being built is an
        # ordinary interruption, not a traceback.
        args = _parse(sys.argv[1:] if argv is None else list(argv))
        status: int = args.run(args)
        sys.stdout.flush()
        return status
    except UserError as error:
        _fail(str(error))
    except UnicodeEncodeError:
        # A path or text argument holding bytes that are not UTF-8 (Python
        # keeps them as lone surrogates, which the engine refuses).
        _fail("arguments must be valid UTF-8 text")
    except KeyboardInterrupt:
        sys.stderr.write("\n")
        return 130
    except RuntimeError as error:
        # Python wraps an interrupt that lands while a class is being
        # created (a dataclass field's __set_name__) in a RuntimeError.
        if isinstance(error.__cause__, KeyboardInterrupt):
            sys.stderr.write("\n")
            return 130
        raise
    except BrokenPipeError:
        # The reader went away (`zelvar scan . | head`): stop quietly, with
        # the status a shell gives a process that SIGPIPE ended, so that
        # `set -o pipefail` never reads it as "findings".
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    except OSError as error:
        # An interrupt inside the standard library's clean-up can surface as
        # the error it caused: tempfile's rmtree, interrupted between its two
        # closes of a descriptor, closes it twice (EBADF).
        if isinstance(error.__context__, KeyboardInterrupt):
            sys.stderr.write("\n")
            return 130
        raise
