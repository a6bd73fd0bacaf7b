"""The `zelvar` command line: thin, scriptable wrappers around ZelvarEngine.

Exit status, as linters and secret scanners use it: 0 when all is well, 1
when the command found something (findings, a non-compliant payload, an
invalid signature), 2 for usage errors and inputs that cannot be used.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import tempfile
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, NoReturn, TextIO

from zelvar.progress import progress
from zelvar.render import (Style, audit_text, colour_wanted, fields_text, plural, printable,
                           scan_text, statutes_text, summary_text)

if TYPE_CHECKING:
    from zelvar_core import ScanSummary, ZelvarEngine

EXIT_OK = 0
EXIT_FOUND = 1
EXIT_USAGE = 2


class UserError(Exception):
    """A problem with the user's input, reported as one line and exit status 2."""


MITIGATION_FILE = os.path.join("zelvar", "governance", "mitigation.zelvar")


def _engine(*, workspace: bool = False, mitigations: bool = False) -> ZelvarEngine:
    """A new engine.

    An engine creates its workspace folder ".zelvar" and reads its mitigation
    file in the current directory. Only the ledger commands want the
    workspace; every other command builds its engine in a scratch directory
    so that it leaves nothing behind (a scan runs in pre-commit hooks and CI),
    with a link to the current directory's mitigation file when it needs one.
    """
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


def _read_key_file(path: str) -> str:
    try:
        with open(path, encoding="utf-8") as key_file:
            text = key_file.read()
    except (OSError, UnicodeDecodeError) as error:
        detail = error.strerror if isinstance(error, OSError) else "not UTF-8 text"
        raise UserError(f"cannot read key file {path}: {detail or error}") from error
    return text[:-1] if text.endswith("\n") else text


def _key(args: argparse.Namespace, field: str) -> str:
    """The key text of sign and verify: --key, or --key-file, which may also
    hold the JSON that `zelvar keygen --output` writes (Ed25519 only)."""
    if args.key is not None:
        return str(args.key)
    text = _read_key_file(args.key_file)
    if args.scheme == "hmac":
        return text
    if not text.lstrip().startswith("{"):
        return text.strip()  # the hexadecimal key alone
    try:
        keys = json.loads(text)
    except ValueError:
        keys = None
    if not isinstance(keys, dict) or not isinstance(keys.get(field), str):
        raise UserError(f"key file {args.key_file} has no \"{field}\"")
    return str(keys[field])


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
    for path in args.paths:
        _check_path(path)
    engine = _engine()
    label = args.paths[0] if len(args.paths) == 1 else plural(len(args.paths), "path")
    if args.summary:
        if args.format == "sarif":
            raise UserError("--summary has no findings to write as SARIF")
        with progress(label, sys.stderr):
            results = [engine.scan_directory(path) for path in args.paths]
        summary: ScanSummary = {
            "total_files_scanned": sum(r["total_files_scanned"] for r in results),
            "total_lines_scanned": sum(r["total_lines_scanned"] for r in results),
            "scan_latency_microsec": sum(r["scan_latency_microsec"] for r in results),
        }
        _emit(_json(summary) if args.format == "json" else summary_text(summary), args.output)
        return EXIT_OK

    from zelvar.report import detailed_scan

    with progress(label, sys.stderr):
        report = detailed_scan(engine, args.paths)
    if args.format == "sarif":
        from zelvar.sarif import sarif_log

        text = _json(sarif_log(report, engine.version()))
    elif args.format == "json":
        text = _json({
            "total_files_scanned": report.files,
            "total_lines_scanned": report.lines,
            "scan_latency_microsec": report.latency_microsec,
            "total_violations": len(report.findings),
            "violations": [{**item.finding, "suppressed": item.suppressed}
                           for item in report.findings],
            "suppressed_violations": len(report.suppressed),
        })
    else:
        style = _style(sys.stdout) if args.output is None else Style(False)
        text = scan_text(report, style)
    _emit(text, args.output)
    return EXIT_FOUND if report.active else EXIT_OK


def cmd_audit(args: argparse.Namespace) -> int:
    payload = _read_payload(args.payload)
    engine = _engine()
    try:
        verdict = engine.audit_payload(payload)
    except ValueError as error:  # "Invalid UTF-8 payload: ..."
        raise UserError(str(error)) from error
    _emit(_json(verdict) if args.format == "json" else audit_text(verdict, _style(sys.stdout)))
    return EXIT_OK if verdict["is_compliant"] else EXIT_FOUND


def cmd_rules(args: argparse.Namespace) -> int:
    if not os.path.isdir(args.dir):
        raise UserError(f"not a directory: {args.dir}")
    _check_path(args.dir)
    inventory = _engine().load_rules_from_dir(args.dir)
    # The engine reports identifiers in hash order; sorted output diffs well.
    inventory["rule_ids"] = sorted(inventory["rule_ids"])
    if args.format == "json":
        _emit(_json(inventory))
    else:
        count = plural(inventory["total_rules_loaded"], "rule")
        _emit("\n".join([f"{count} loaded from {args.dir}"]
                        + [f"  {printable(rule_id)}" for rule_id in inventory["rule_ids"]]))
    return EXIT_OK


def cmd_heal(args: argparse.Namespace) -> int:
    payload = _engine(mitigations=True).generate_healing_payload(
        args.rule_id, args.name, args.severity, args.statute)
    _emit(_json(payload) if args.format == "json" else fields_text(dict(payload)))
    return EXIT_OK


def cmd_statutes(args: argparse.Namespace) -> int:
    rows = _engine().get_statutory_mappings(args.rule_id)
    _emit(_json(rows) if args.format == "json"
          else statutes_text(args.rule_id, rows, _style(sys.stdout)))
    return EXIT_OK


def cmd_ledger(args: argparse.Namespace) -> int:
    engine = _engine(workspace=True)
    if args.action == "count":
        pending = engine.get_pending_ledger_count()
        _emit(_json({"pending": pending}) if args.format == "json"
              else f"{plural(pending, 'pending DAC block')}")
        return EXIT_OK
    try:
        flushed = engine.flush_offline_queue()
    except OSError as error:  # "Failed to flush ledger queue: ..."
        raise UserError(str(error)) from error
    _emit(_json({"flushed": flushed}) if args.format == "json"
          else f"{plural(flushed, 'DAC block')} marked synced")
    return EXIT_OK


def cmd_keygen(args: argparse.Namespace) -> int:
    keys = _engine().generate_keypair()
    if args.output is None:
        _emit(_json(keys) if args.format == "json" else fields_text(dict(keys)))
        return EXIT_OK
    # The key file holds the private key: readable by its owner only, and an
    # existing file is never overwritten.
    try:
        fd = os.open(args.output, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except OSError as error:
        raise UserError(f"cannot create {args.output}: {error.strerror or error}") from error
    with os.fdopen(fd, "w", encoding="utf-8") as key_file:
        key_file.write(_json(keys) + "\n")
    public = {"public_key_pem": keys["public_key_pem"], "fingerprint": keys["fingerprint"]}
    _emit(_json(public) if args.format == "json" else fields_text(dict(public)))
    return EXIT_OK


def cmd_sign(args: argparse.Namespace) -> int:
    engine = _engine()
    if args.scheme == "ed25519":
        signature = engine.sign_ed25519(args.chain_hash, _key(args, "private_key_pem"))
        problem = "an empty chain hash, or a private key that is not 64 hexadecimal digits"
    else:
        signature = engine.sign_chain_hash(args.chain_hash, _key(args, "secret_key"))
        problem = "an empty chain hash or an empty secret"
    if signature is None:
        raise UserError(f"cannot sign: {problem}")
    _emit(_json({"scheme": args.scheme, "chain_hash": args.chain_hash, "signature": signature})
          if args.format == "json" else signature)
    return EXIT_OK


def cmd_verify(args: argparse.Namespace) -> int:
    engine = _engine()
    if args.scheme == "ed25519":
        valid = engine.verify_ed25519(args.chain_hash, args.signature,
                                      _key(args, "public_key_pem"))
    else:
        valid = engine.verify_chain_hash(args.chain_hash, args.signature,
                                         _key(args, "secret_key"))
    _emit(_json({"scheme": args.scheme, "valid": valid}) if args.format == "json"
          else ("valid" if valid else "invalid"))
    return EXIT_OK if valid else EXIT_FOUND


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
                      help="file holding the key (for Ed25519 also the JSON of "
                           "'zelvar keygen --output'); safer than --key on shared machines")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="zelvar",
        description="Governance and LLM-security checks for software that drives AI agents.")
    parser.add_argument("--version", action="version", version=_version_text())
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    scan = commands.add_parser("scan", help="scan source files for risky lines")
    scan.add_argument("paths", nargs="+", metavar="PATH", help="directory or file to scan")
    _format_options(scan, "sarif")
    scan.add_argument("--output", "-o", metavar="FILE", help="write the report to FILE")
    scan.add_argument("--summary", action="store_true",
                      help="only count files and lines (fast summary scan)")
    scan.set_defaults(run=cmd_scan)

    audit = commands.add_parser("audit", help="audit an agent payload")
    audit.add_argument("payload", nargs="?", default="-", metavar="FILE",
                       help="payload file, or - for standard input (the default)")
    _format_options(audit)
    audit.set_defaults(run=cmd_audit)

    rules = commands.add_parser("rules", help="load the .zelvar rule files of a directory")
    rules.add_argument("dir", metavar="DIR")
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

    from zelvar.ledger_cli import add_ledger_actions

    ledger = commands.add_parser("ledger", help="the offline journal in ./.zelvar and its hub")
    _format_options(ledger)
    add_ledger_actions(ledger, cmd_ledger)

    keygen = commands.add_parser("keygen", help="create an Ed25519 key pair")
    keygen.add_argument("--output", "-o", metavar="FILE",
                        help="write the key pair as JSON to a new FILE (mode 0600) "
                             "and print only the public part")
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


def _version_text() -> str:
    try:
        from importlib.metadata import version

        return f"zelvar {version('zelvar_core')}"
    except Exception:  # metadata missing in an uninstalled tree
        return "zelvar"


def _fail(message: str) -> NoReturn:
    sys.stderr.write(f"zelvar: error: {printable(message)}\n")
    sys.exit(EXIT_USAGE)


def main(argv: list[str] | None = None) -> int:
    # Findings quote source lines; never fail on a character the terminal's
    # encoding lacks.
    for stream in (sys.stdout, sys.stderr):
        reconfigure: Callable[..., None] | None = getattr(stream, "reconfigure", None)
        if reconfigure is not None:
            reconfigure(errors="backslashreplace")
    args = build_parser().parse_args(argv)
    try:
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
    except BrokenPipeError:
        # The reader went away (`zelvar scan . | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FOUND
