"""The `zelvar` command line: thin, scriptable wrappers around ZelvarEngine.

Exit status, as linters and secret scanners use it: 0 when all is well, 1
when the command found something (findings, a non-compliant payload, an
invalid signature), 2 for usage errors and inputs that cannot be used.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any, NoReturn, TextIO

from zelvar.render import (Style, audit_text, colour_wanted, fields_text, plural, printable,
                           statutes_text, summary_text)

if TYPE_CHECKING:
    from zelvar_core import ScanSummary, ZelvarEngine

EXIT_OK = 0
EXIT_FOUND = 1
EXIT_USAGE = 2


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


def _emit(text: str, destination: str | None = None) -> None:
    if destination is None:
        sys.stdout.write(text if text.endswith("\n") else text + "\n")
        return
    try:
        with open(destination, "w", encoding="utf-8") as out:
            out.write(text if text.endswith("\n") else text + "\n")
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
    try:
        with open(source, "rb") as payload:
            return payload.read()
    except OSError as error:
        raise UserError(f"cannot read {source}: {error.strerror or error}") from error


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
            if kind == "private" or args.scheme == "hmac":
                keys.warn_if_exposed(args.key_file)
            text, source = keys.read_text(args.key_file), f"key file {args.key_file}"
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
        return _summary_scan(args, plan.paths)
    if not plan.paths:  # --changed, and nothing changed
        sys.stderr.write("zelvar: no changed files to scan\n")
    outcome, report = run_scan_plan(plan, args)
    _emit(_scan_report(report, plan.format, outcome, args.output), args.output)
    return int(outcome.status)


def run_scan_plan(plan: Any, args: argparse.Namespace) -> tuple[Any, Any]:
    """The steps `zelvar scan` and `zelvar report` share once a plan is made:
    the scan with its progress line, the baseline's verdict, the notes on
    standard error, and the report of it all. Returns (outcome, report)."""
    from zelvar import scan_flow
    from zelvar.formats.report import Report
    from zelvar.scan_command import ProgressLine, apply_to_plan

    try:
        apply_to_plan(plan, args)
        label = plan.paths[0] if len(plan.paths) == 1 else plural(len(plan.paths), "path")
        line = ProgressLine(label, sys.stderr)
        try:
            scanned = scan_flow.run(plan, line)
        finally:
            line.close()
        outcome = scan_flow.finish(plan, scanned.findings)
    except scan_flow.FlowError as error:
        raise UserError(str(error)) from error
    _scan_notes(plan, scanned)
    scan_flow.write_notes(plan, outcome)
    report = Report(findings=outcome.findings, states=outcome.states, rules=scanned.rules,
                    files_scanned=scanned.files_scanned, lines_scanned=scanned.lines_scanned,
                    duration_ms=scanned.duration_ms, skipped=scanned.skipped,
                    baselined=outcome.baselined,
                    baseline_path=plan.baseline,
                    base=_report_base(plan.paths), version=_engine_version())
    return outcome, report


def _scan_notes(plan: Any, scanned: Any) -> None:
    """Nothing the user asked for goes unscanned without a word."""
    for path in scanned.refused:
        sys.stderr.write(f"zelvar: not scanned: {path} is excluded by the configuration "
                         f"({plan.config.file})\n")
    # Files git reported as changed were not named by the user: the report
    # lists those it skipped (binary files, mostly), without a line each here.
    named = ({os.path.normpath(p) for p in plan.paths if not os.path.isdir(p)}
             if plan.changed is None else set())
    for skipped in scanned.skipped:
        if os.path.normpath(skipped.file) in named:
            sys.stderr.write(f"zelvar: not scanned: {skipped.file} ({skipped.reason})\n")
    if scanned.files_scanned == 0 and plan.paths:
        sys.stderr.write("zelvar: warning: no files were scanned\n")


def _scan_report(report: Any, fmt: str, outcome: Any, output: str | None) -> str:
    if fmt == "json":
        from zelvar.formats.json_report import text as json_text

        return json_text(report)  # one finding per line
    if fmt == "sarif":
        from zelvar.formats.json_text import layered
        from zelvar.formats.sarif_report import log

        if report.states is not None and outcome.all_findings is not None:
            # Code scanning is told about baselined findings too, as such.
            report.findings, report.states = outcome.all_findings, outcome.all_states
        return layered(log(report), depth=4)  # log, runs, run, results: one result per line
    if fmt == "github":
        from zelvar.formats.github import workflow_commands

        return workflow_commands(report)
    from zelvar.formats.text_report import text

    return text(report, _style(sys.stdout) if output is None else Style(False))


def _report_base(paths: list[str]) -> str:
    if len(paths) == 1 and os.path.isdir(paths[0]):
        return os.path.abspath(paths[0])
    return os.getcwd()


def _engine_version() -> str:
    """The version (the engine's and the product's), built into the product's native module: no engine and no
    package metadata lookup (which alone costs more than a small scan)."""
    from zelvar import _native

    return str(_native.__version__)


def _summary_scan(args: argparse.Namespace, paths: list[str]) -> int:
    if args.format == "sarif":
        raise UserError("--summary has no findings to write as SARIF")
    engine = _engine()
    label = paths[0] if len(paths) == 1 else plural(len(paths), "path")
    from zelvar.progress import progress

    with progress(label, sys.stderr):
        results = [engine.scan_directory(path) for path in paths]
    summary: ScanSummary = {
        "total_files_scanned": sum(r["total_files_scanned"] for r in results),
        "total_lines_scanned": sum(r["total_lines_scanned"] for r in results),
        "scan_latency_microsec": sum(r["scan_latency_microsec"] for r in results),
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
        ruleset = scan_command.load_rules(args.rule_dirs_given, packs=not args.no_packs)
    except scan_command.RulesUnusable as error:
        raise UserError(str(error)) from error
    engine = _engine()
    try:
        verdict = engine.audit_payload(payload)
    except ValueError as error:  # "Invalid UTF-8 payload: ..."
        raise UserError(str(error)) from error
    scan_command.add_rule_audit(verdict, ruleset, payload)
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
        text, status = scan_command.check_text(args.dirs, args.format == "json")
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


def _format_options(parser: argparse.ArgumentParser, *extra: str) -> None:
    choices = ["text", "json", *extra]
    parser.add_argument("--format", choices=choices, default="text",
                        help="output format (default: text)")
    parser.add_argument("--json", dest="format", action="store_const", const="json",
                        help="same as --format json")


def _key_options(parser: argparse.ArgumentParser, ed25519_key: str) -> None:
    parser.add_argument("--scheme", choices=["ed25519", "hmac"], default="ed25519",
                        help="Ed25519 signature (default) or HMAC-SHA256 with a shared secret")
    keys = parser.add_mutually_exclusive_group(required=True)
    keys.add_argument("--key", help=f"{ed25519_key} in hexadecimal, or the HMAC secret")
    keys.add_argument("--key-file", metavar="FILE",
                      help="file holding the key (for Ed25519 also the JSON or PEM files "
                           "of 'zelvar keygen --output'); safer than --key on shared machines")


def build_parser(only: str | None = None) -> argparse.ArgumentParser:
    """The command line's parser; with `only`, the options of that command
    alone are added (every command is still listed and accepted)."""
    parser = argparse.ArgumentParser(
        prog="zelvar", formatter_class=_Formatter,
        description="Governance and LLM-security checks for software that drives AI agents.")
    parser.add_argument("--version", action=_VersionAction)
    # Not `required`: argparse would report a missing command before an
    # unknown flag; main() checks it after the flags.
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", prog="zelvar",
                                     parser_class=_SubcommandParser, action=_Commands)
    commands.only = only  # type: ignore[attr-defined]

    scan = commands.add_parser("scan", help="scan source files for risky lines")
    scan.add_argument("paths", nargs="*", metavar="PATH",
                      help="directory or file to scan (with --changed: default .)")
    _format_options(scan, "sarif", "github")
    scan.set_defaults(format=None)  # None: the configuration's, else text
    scan.add_argument("--output", "-o", metavar="FILE", help="write the report to FILE")
    scan.add_argument("--summary", action="store_true",
                      help="only count files and lines (fast summary scan)")
    from zelvar.scan_command import add_arguments as add_rule_arguments
    from zelvar.scan_options import add_arguments

    add_arguments(scan)
    add_rule_arguments(scan)
    scan.set_defaults(run=cmd_scan)

    report = commands.add_parser("report", help="write a compliance report as one HTML file")
    report.add_argument("paths", nargs="*", metavar="PATH", help="directory or file to scan")
    report.add_argument("--output", "-o", required=True, metavar="FILE",
                        help="the HTML file to write")
    report.add_argument("--input", metavar="SCAN_JSON",
                        help="report a saved 'zelvar scan --format json' instead of scanning")
    report.add_argument("--compare", metavar="EARLIER_JSON",
                        help="an earlier JSON report: show what is new and what was fixed")
    report.add_argument("--title", help="the report's heading")
    add_arguments(report)  # the scan's own options: the report scans as `zelvar scan` does
    add_rule_arguments(report)
    report.set_defaults(run=cmd_report)

    audit = commands.add_parser("audit", help="audit an agent payload")
    audit.add_argument("payload", nargs="?", default="-", metavar="FILE",
                       help="payload file, or - for standard input (the default)")
    _format_options(audit)
    add_rule_arguments(audit, files=False)
    audit.set_defaults(run=cmd_audit)

    rules = commands.add_parser("rules", help="list the effective rules and where they come from, "
                                              "or check rule files (--check)")
    rules.add_argument("dirs", nargs="*", metavar="DIR", help="also the .zelvar rules below DIR")
    rules.add_argument("--check", action="store_true",
                       help="print every problem of the rules below DIR...; exit 2 when there is one")
    rules.add_argument("--no-packs", action="store_true",
                       help="leave out the rule packs shipped with zelvar")
    _format_options(rules)
    rules.set_defaults(run=cmd_rules)

    heal = commands.add_parser("heal", help="build the self-healing payload of a rule")
    heal.add_argument("rule_id", metavar="RULE_ID")
    heal.add_argument("--name", required=True, help="rule name used when no mitigation names it")
    heal.add_argument("--severity", required=True)
    heal.add_argument("--statute", required=True, help="statutory reference, e.g. EU-ART14")
    _format_options(heal)
    heal.set_defaults(run=cmd_heal)

    statutes = commands.add_parser("statutes", help="statutory mappings of a rule id")
    statutes.add_argument("rule_id", metavar="RULE_ID")
    _format_options(statutes)
    statutes.set_defaults(run=cmd_statutes)

    configuration = commands.add_parser(
        "config", help="show the scan configuration that applies to a path, and its sources")
    configuration.add_argument("path", nargs="?", default=".", metavar="PATH",
                               help="the path a scan would be given (default: .)")
    configuration.add_argument("--config", metavar="FILE",
                               help="read FILE instead of looking for zelvar.toml, "
                                    ".zelvar.toml or pyproject.toml [tool.zelvar]")
    _format_options(configuration)
    configuration.set_defaults(run=cmd_config)

    from zelvar.ledger_cli import add_ledger_actions

    ledger = commands.add_parser("ledger", help="the offline journal in ./.zelvar and its hub")
    _format_options(ledger)
    add_ledger_actions(ledger, cmd_ledger)

    keygen = commands.add_parser("keygen", help="create an Ed25519 key pair")
    keygen.add_argument("--output", "-o", metavar="FILE",
                        help="write the key pair as JSON to a new FILE (mode 0600) "
                             "and print only the public part")
    keygen.add_argument("--pem", action="store_true",
                        help="with --output: write FILE as a PKCS#8 PEM private key and "
                             "FILE.pub as a PEM public key, as OpenSSL reads them")
    _format_options(keygen)
    keygen.set_defaults(run=cmd_keygen)

    sign = commands.add_parser("sign", help="sign a chain hash")
    sign.add_argument("chain_hash", metavar="CHAIN_HASH")
    _key_options(sign, "the private key")
    _format_options(sign)
    sign.set_defaults(run=cmd_sign)

    verify = commands.add_parser("verify", help="verify a chain-hash signature")
    verify.add_argument("chain_hash", metavar="CHAIN_HASH")
    verify.add_argument("signature", metavar="SIGNATURE")
    _key_options(verify, "the public key")
    _format_options(verify)
    verify.set_defaults(run=cmd_verify)
    return parser


def _columns() -> int:
    """The terminal's width as shutil.get_terminal_size() gives it: $COLUMNS,
    else standard output's terminal, else 80."""
    try:
        columns = int(os.environ.get("COLUMNS", "0"))
    except ValueError:
        columns = 0
    if columns <= 0:
        try:
            columns = os.get_terminal_size(sys.__stdout__.fileno()).columns  # type: ignore[union-attr]
        except (AttributeError, ValueError, OSError):
            columns = 0
    return columns or 80


class _Formatter(argparse.HelpFormatter):
    """argparse's help layout, without importing shutil for the width:
    argparse builds a formatter for every add_argument(), and shutil (with
    bz2 and lzma) was 3 ms of a 38 ms `zelvar scan` start-up."""

    def __init__(self, prog: str, indent_increment: int = 2, max_help_position: int = 24,
                 width: int | None = None) -> None:
        super().__init__(prog, indent_increment, max_help_position,
                         _columns() - 2 if width is None else width)


def _command_in(argv: list[str]) -> str | None:
    """The command named by `argv`, when it comes first (the top-level
    options take no values); None otherwise."""
    return argv[0] if argv and not argv[0].startswith("-") else None


class _Commands(argparse._SubParsersAction):  # type: ignore[type-arg]
    """The sub-commands. When the command to run is known (`only`), every
    other one is listed with its help but gets none of its options: adding
    the options of all eleven commands was 2 ms of a `zelvar scan` start-up."""

    only: str | None = None

    def add_parser(self, name: str, **kwargs: Any) -> Any:
        if self.only is None or self.only in (name, *kwargs.get("aliases", ())):
            return super().add_parser(name, **kwargs)
        super().add_parser(name, add_help=False, **kwargs)
        return _Unused()


class _Unused:
    """Stands in for the parser of a command that is not run: whatever is
    added to it is dropped."""

    def __getattr__(self, name: str) -> Any:
        return self._drop

    def _drop(self, *args: Any, **kwargs: Any) -> _Unused:
        return self


class _SubcommandParser(argparse.ArgumentParser):
    """A sub-command's parser reports an unknown flag itself, with its own
    usage line, rather than handing it up to the top-level parser."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        kwargs.setdefault("formatter_class", _Formatter)
        super().__init__(*args, **kwargs)

    def parse_known_args(self, args=None, namespace=None):  # type: ignore[no-untyped-def]
        namespace, extras = super().parse_known_args(args, namespace)
        if extras:
            self.error(f"unrecognized arguments: {' '.join(extras)}")
        return namespace, extras


class _VersionAction(argparse.Action):
    """--version, with the version looked up only when it is asked for."""

    def __init__(self, option_strings: list[str], dest: str = argparse.SUPPRESS,
                 default: str = argparse.SUPPRESS, help: str = "show the version and exit"):
        super().__init__(option_strings, dest=dest, default=default, nargs=0, help=help)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: str | None = None) -> None:
        sys.stdout.write(_version_text() + "\n")
        parser.exit()


def _version_text() -> str:
    return f"zelvar {_engine_version()}"


def _fail(message: str) -> NoReturn:
    sys.stderr.write(f"zelvar: error: {printable(message)}\n")
    sys.exit(EXIT_USAGE)


def main(argv: list[str] | None = None) -> int:
    try:
        # Findings quote source lines; never fail on a character the
        # terminal's encoding lacks.
        for stream in (sys.stdout, sys.stderr):
            reconfigure: Callable[..., None] | None = getattr(stream, "reconfigure", None)
            if reconfigure is not None:
                reconfigure(errors="backslashreplace")
        # Inside the `try`: Ctrl-C while the parser is being built is an
        # ordinary interruption, not a traceback.
        parser = build_parser(_command_in(sys.argv[1:] if argv is None else argv))
        args = parser.parse_args(argv)
        if args.command is None:
            parser.error("a COMMAND is required (see 'zelvar --help')")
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
        # The reader went away (`zelvar scan . | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FOUND
