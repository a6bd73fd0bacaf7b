"""`zelvar report`: gathers the scan document and what goes with it, then
writes the page. Imported only when the command runs."""

from __future__ import annotations

import argparse
import itertools
import json
import os
from collections.abc import Callable
from typing import Any

from zelvar.htmlreport.model import DocumentError, Finding, ScanDocument, build_model, \
    earlier_fingerprints, read_document, read_statute_rows
from zelvar.htmlreport.page import render_page

CONTEXT_LINES = 2  # shown above and below a finding's line
# Lines read for context are cut here: a minified file can hold one huge line.
_MAX_LINE_BYTES = 4096


def _read_json(path: str, what: str, error: type[Exception]) -> Any:
    try:
        with open(path, encoding="utf-8") as source:
            return json.load(source)
    except OSError as problem:
        raise error(f"cannot read {what} {path}: {problem.strerror or problem}") from problem
    except UnicodeDecodeError:
        raise error(f"{what} {path} is not UTF-8 text") from None
    except ValueError as problem:
        raise error(f"{what} {path} is not JSON: {problem}") from None


def context_reader() -> Callable[[Finding], list[tuple[int, str]]]:
    """Lines around a finding, read from its file; none when the file cannot be
    read or no longer holds that line (the finding's own text is shown then)."""
    cache: dict[str, list[str]] = {}

    def lines_of(path: str, upto: int) -> list[str]:
        have = cache.get(path, [])
        if len(have) >= upto:
            return have
        try:
            with open(path, "rb") as source:
                raw = list(itertools.islice(source, upto))
        except OSError:
            raw = []
        cache[path] = [line[:_MAX_LINE_BYTES].decode("utf-8", "replace").rstrip("\r\n")
                       for line in raw]
        return cache[path]

    def around(finding: Finding) -> list[tuple[int, str]]:
        lines = lines_of(finding.file, finding.line + CONTEXT_LINES)
        if len(lines) < finding.line or lines[finding.line - 1].strip() != \
                finding.line_content.strip():
            return []  # the file changed since the scan
        first = max(1, finding.line - CONTEXT_LINES)
        return [(n, lines[n - 1]) for n in range(first, len(lines) + 1)]

    return around


def statute_rows(engine: Any, scan: ScanDocument) -> list[dict[str, str]]:
    """The statutory table's rows of every rule id the scan names."""
    ids = {rule.id for rule in scan.rules}
    for finding in scan.findings:
        ids.update(finding.rule_ids)
    return [row for rule_id in sorted(ids) for row in engine.get_statutory_mappings(rule_id)]


def run(args: argparse.Namespace, *, error: type[Exception],
        scan_document: Callable[[argparse.Namespace], dict[str, Any]],
        engine: Callable[[], Any]) -> int:
    """Write the report; `error` is the command line's usage error (exit 2)."""
    if args.input is not None:
        if args.paths:
            raise error("give paths to scan or --input, not both")
        document = _read_json(args.input, "scan document", error)
        paths = [args.input]
    elif args.paths:
        document = scan_document(args)
        paths = list(args.paths)
    else:
        raise error("nothing to report: give paths to scan or --input with a saved scan")
    source = args.input or "the scan"
    try:
        scan = read_document(document)
    except DocumentError as problem:
        raise error(f"{source}: {problem}") from None
    earlier, kind = None, "earlier report"
    for path, what in ((args.compare, "earlier report"), (getattr(args, "baseline", None),
                                                          "baseline")):
        if path is not None and earlier is None:
            try:
                earlier = earlier_fingerprints(_read_json(path, what, error))
            except DocumentError as problem:
                raise error(f"{what} {path}: {problem}") from None
            kind = what
    config = {"paths": paths, "earlier report": args.compare,
              "baseline": getattr(args, "baseline", None),
              "rule directories": getattr(args, "rules", None) or []}
    model = build_model(scan, statute_rows=read_statute_rows(statute_rows(engine(), scan)),
                        earlier=earlier, earlier_kind=kind, paths=paths)
    html = render_page(model, context=context_reader(),
                       config={k: v for k, v in config.items() if v not in (None, [])},
                       title=args.title)
    try:
        with open(args.output, "w", encoding="utf-8") as out:
            out.write(html)
    except OSError as problem:
        raise error(f"cannot write {args.output}: {problem.strerror or problem}") from problem
    return 0


def scan_document(args: argparse.Namespace) -> dict[str, Any]:
    """The JSON document `zelvar scan --format json` writes for `args.paths`."""
    raise NotImplementedError("scanning for a report needs the product scanner; "
                              "use --input with a saved scan for now")
