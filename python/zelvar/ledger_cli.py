"""`zelvar ledger deliver | pending | verify`: the journal and its hub.

Exit status of deliver: 0 when every pending block went, 1 when the hub was
unreachable, failed part-way or refused blocks (what it confirmed is
marked), 2 for usage errors and for unreadable lines in the journal (the
readable blocks are delivered all the same). pending: 0, or 2 for unreadable
lines. verify: 0 when every block and manifest in the hub checks out, 1
when some do not, 2 when the hub cannot be reached or read, for usage
errors, and for unreadable lines in the local journal.
"""

from __future__ import annotations

import argparse
import os
import sys

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

from zelvar.render import plural, printable

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_UNUSABLE = 2

HUB_HELP = ("hub URL: sqlite:///PATH or postgresql://USER@HOST:PORT/DB "
            "(default: $ZELVAR_HUB, else the configuration's hub, else sqlite:///.zelvar/hub.db)")


def _user_error(message: str) -> Exception:
    from zelvar.cli import UserError

    return UserError(message)


def _hub_choice(args: argparse.Namespace) -> str | None:
    """--hub, else $ZELVAR_HUB, else the `hub` key of the configuration found
    from the current folder, else None: the default hub."""
    chosen = args.hub or os.environ.get("ZELVAR_HUB")
    if chosen:
        return str(chosen)
    from zelvar import config

    try:
        hub = config.load(["."])["hub"]
    except config.ConfigError as error:
        raise _user_error(str(error)) from error
    return str(hub) if hub else None


def _hub_url(args: argparse.Namespace) -> str:
    from zelvar.hubs import DEFAULT_HUB

    return _hub_choice(args) or DEFAULT_HUB


def _json_line(value: Any) -> str:
    import json  # only the ledger's commands write JSON: every other command starts without it

    return json.dumps(value, ensure_ascii=False)


def _fail(message: str) -> None:
    sys.stderr.write(f"zelvar: {printable(message)}\n")


def report_damage() -> bool:
    """Names the journal's unreadable lines on stderr; True when there are
    some."""
    from zelvar.delivery import journal_damage

    try:
        damage = journal_damage()
    except OSError as error:
        raise _user_error(str(error)) from None
    if damage is not None:
        _fail(str(damage))
    return damage is not None


def cmd_deliver(args: argparse.Namespace) -> int:
    from zelvar.delivery import DeliveryError, deliver, pending_count
    from zelvar.hubs import HubError, HubURLError, hub_scheme
    from zelvar.keys import KeyFileError, local_identity

    damaged = report_damage()
    try:
        # A mistyped hub URL is a usage error that leaves nothing behind.
        hub_scheme(_hub_url(args))
        # The identity is found (or created and announced) before the hub
        # is reached, whatever the hub does next.
        _, identity, new_public_key = local_identity(args.key_file)
        if new_public_key:
            sys.stderr.write(f"zelvar: created {identity}, this host's identity, which signs its "
                             f"deliveries; register its public key with whoever verifies the hub: "
                             f"{new_public_key}\n")
        report = deliver(_hub_choice(args), batch_size=args.batch_size, identity=identity,
                         keep=args.keep)
    except (HubURLError, KeyFileError) as error:
        raise _user_error(str(error)) from None
    except DeliveryError as error:
        _fail(str(error))
        report = error.report
        _print_delivery(args, report, error=str(error))
        return EXIT_UNUSABLE if damaged else EXIT_FAILED
    except HubError as error:  # unreachable, or refused its schema: nothing marked
        _fail(str(error))
        remaining = pending_count()
        sys.stderr.write(f"zelvar: nothing delivered; {plural(remaining, 'DAC block')} pending\n")
        if args.format == "json":
            print(_json_line({"hub": _redacted(args), "delivered": 0, "marked": 0,
                              "remaining": remaining, "refused": [], "error": str(error)}))
        return EXIT_UNUSABLE if damaged else EXIT_FAILED
    except OSError as error:  # the journal itself
        raise _user_error(str(error)) from None
    _print_delivery(args, report, error=None)
    for refusal in report.refused:
        _fail(f"block {refusal.block.entry_id!r} not delivered: {refusal.reason}")
    if damaged:
        return EXIT_UNUSABLE
    return EXIT_FAILED if report.refused else EXIT_OK


def _redacted(args: argparse.Namespace) -> str:
    from zelvar.hubs import redact

    return redact(_hub_url(args))


def _print_delivery(args: argparse.Namespace, report: Any, error: str | None) -> None:
    if args.format == "json":
        print(_json_line({
            "hub": report.hub, "delivered": report.delivered, "marked": report.marked,
            "remaining": report.remaining,
            "refused": [{"entry_id": r.block.entry_id, "block_key": r.block.key, "reason": r.reason}
                        for r in report.refused],
            "error": error}))
        return
    kept = " (kept in the journal: --keep)" if args.keep and report.delivered else ""
    print(f"{plural(report.delivered, 'DAC block')} delivered to {printable(report.hub)}{kept}; "
          f"{report.remaining} pending")


def cmd_pending(args: argparse.Namespace) -> int:
    from zelvar.delivery import pending

    try:
        blocks = pending()
    except OSError as error:
        raise _user_error(str(error)) from None
    out = sys.stdout
    if args.format in ("jsonl", "json"):  # `ledger --json pending` sets json
        for block in blocks:
            out.write(_json_line({"entry_id": block.entry_id, "timestamp_utc": block.timestamp_utc,
                                  "chain_hash": block.chain_hash, "signature": block.signature,
                                  "block_key": block.key}) + "\n")
        out.flush()
        return EXIT_UNUSABLE if report_damage() else EXIT_OK
    for block in blocks:
        out.write(f"{printable(block.entry_id)}\t{printable(block.timestamp_utc)}\t"
                  f"{printable(block.chain_hash)}\n")
    out.write(f"{plural(len(blocks), 'pending DAC block')}\n")
    out.flush()
    return EXIT_UNUSABLE if report_damage() else EXIT_OK


def cmd_verify(args: argparse.Namespace) -> int:
    from zelvar.delivery import KeyRegistry, verify
    from zelvar.hubs import HubError, HubURLError

    registry = KeyRegistry()
    for path in args.public_key:
        try:
            loaded = KeyRegistry.load(path)
        except OSError as error:
            raise _user_error(f"cannot read key registry {path}: {error.strerror or error}") from None
        except (ValueError, UnicodeDecodeError) as error:
            raise _user_error(f"bad key registry: {error}") from None
        if len(loaded) == 0:
            raise _user_error(f"key registry {path} holds no public key")
        registry.update(loaded)
    try:
        report = verify(_hub_choice(args), registry)
    except HubURLError as error:
        raise _user_error(str(error)) from None
    except HubError as error:  # unreachable or unreadable: nothing was verified
        _fail(str(error))
        return EXIT_UNUSABLE
    if args.format == "json":
        import json

        print(json.dumps({
            "hub": report.hub, "checked": report.checked, "failed": len(report.failures),
            "failures": [{"entry_id": f.block.entry_id, "sending_host": f.block.sending_host,
                          "block_key": f.block.key, "received_at": f.block.received_at,
                          "reason": f.reason} for f in report.failures],
            "manifests": {"checked": report.manifests, "failed": len(report.chain_failures),
                          "failures": [{"sending_host": f.host, "sequence": f.sequence,
                                        "reason": f.reason} for f in report.chain_failures],
                          "heads": {host: {"sequence": sequence, "manifest_hash": digest}
                                    for host, (sequence, digest) in report.heads.items()}}},
            indent=2, ensure_ascii=False))
    else:
        for chain in report.chain_failures:
            print(f"FAIL manifest {chain.sequence} of {printable(chain.host)}: "
                  f"{printable(chain.reason)}")
        for failure in report.failures:
            block = failure.block
            print(f"FAIL {printable(block.entry_id)} from {printable(block.sending_host)} "
                  f"(received {printable(block.received_at)}): {printable(failure.reason)}")
        manifests = (f"; {len(report.chain_failures)} of "
                     f"{plural(report.manifests, 'delivery manifest')} failed"
                     if report.chain_failures else "")
        print(f"{plural(report.checked, 'DAC block')} checked in {printable(report.hub)}: "
              f"{len(report.failures)} failed{manifests}")
    if report_damage():
        return EXIT_UNUSABLE
    return EXIT_OK if report.ok else EXIT_FAILED


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return value


def add_ledger_actions(ledger: argparse.ArgumentParser, count_and_flush: Any) -> None:
    """The actions of `zelvar ledger`; count and flush run `count_and_flush`."""
    actions = ledger.add_subparsers(dest="action", required=True, metavar="ACTION")

    def output(parser: argparse.ArgumentParser, *choices: str) -> None:
        # SUPPRESS: an option given before the action (`ledger --json count`)
        # is not reset by the action's default.
        parser.add_argument("--format", choices=choices, default=argparse.SUPPRESS,
                            help=f"output format (default: {choices[0]})")
        parser.add_argument("--json", dest="format", action="store_const", const=choices[-1],
                            default=argparse.SUPPRESS, help=f"same as --format {choices[-1]}")

    for name, text in (("count", "count the pending DAC blocks"),
                       ("flush", "mark every pending block synced (without delivering it)")):
        action = actions.add_parser(name, help=text)
        output(action, "text", "json")
        action.set_defaults(run=count_and_flush)

    deliver = actions.add_parser("deliver", help="deliver the pending blocks to a hub and mark them")
    deliver.add_argument("--hub", metavar="URL", help=HUB_HELP)
    deliver.add_argument("--batch-size", type=_positive, default=1000, metavar="N",
                         help="blocks per hub transaction (default: 1000)")
    deliver.add_argument("--keep", action="store_true",
                         help="leave the delivered blocks pending in the journal (the journal is "
                              "a queue: without --keep, one delivery takes them out), e.g. to "
                              "deliver them to a second hub")
    deliver.add_argument("--key-file", metavar="FILE",
                         help="this host's identity, which signs each delivery's manifest: a key "
                              "file of 'zelvar keygen' or PEM (default: .zelvar/identity.json, "
                              "created on first use)")
    output(deliver, "text", "json")
    deliver.set_defaults(run=cmd_deliver)

    pending = actions.add_parser("pending", help="list the pending blocks")
    output(pending, "text", "jsonl")
    pending.set_defaults(run=cmd_pending)

    verify = actions.add_parser("verify", help="check every block in a hub against its signature "
                                               "and its host's signed delivery manifests")
    verify.add_argument("--hub", metavar="URL", help=HUB_HELP)
    verify.add_argument("--public-key", metavar="FILE", action="append", required=True,
                        help="registry of public keys: keygen JSON, a bare key, or lines "
                             "'HOST KEY' (repeatable)")
    output(verify, "text", "json")
    verify.set_defaults(run=cmd_verify)
