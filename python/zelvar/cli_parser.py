"""The command line's argparse parser: every command's options, its help and
its errors. `zelvar scan` mostly does without it (scan_options.quick_parse).
"""

from __future__ import annotations

import argparse
import os
import sys

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

from zelvar.cli import (cmd_audit, cmd_config, cmd_heal, cmd_keygen, cmd_ledger, cmd_report, cmd_rules,
                        cmd_scan, cmd_sign, cmd_statutes, cmd_verify, version_text)
from zelvar.scan_options import (add_adoption_arguments, add_rule_arguments, add_scan_arguments,
                                 format_options)


def _format_options(parser: argparse.ArgumentParser) -> None:
    for option in format_options(("text", "json"), "text"):
        option.add_to(parser)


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
    add_scan_arguments(scan)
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
    add_adoption_arguments(report)  # the scan's own options: the report scans as `zelvar scan` does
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
        sys.stdout.write(version_text() + "\n")
        parser.exit()
