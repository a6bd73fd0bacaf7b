"""`zelvar report`: a scan as one self-contained HTML page to read, share and print.

    from zelvar.htmlreport import render_report
    html = render_report(json.load(open("scan.json")), statute_rows=rows)

The page is worked out from the scan's JSON document alone (plus, when
given, an earlier report or baseline, the configuration and the statutory
table's rows), so a saved document renders the same as a fresh scan.
"""

from __future__ import annotations

from collections.abc import Iterable, Mapping, Sequence
from typing import Any

from zelvar.htmlreport.model import DocumentError, build_model, earlier_fingerprints, \
    read_document, read_statute_rows
from zelvar.htmlreport.page import ContextSource, render_page

__all__ = ["DocumentError", "render_report"]


def render_report(document: Any, *, statute_rows: Iterable[Mapping[str, str]] = (),
                  earlier: Any = None, earlier_kind: str = "earlier report",
                  config: Mapping[str, Any] | None = None, paths: Sequence[str] = (),
                  context: ContextSource | None = None, title: str | None = None) -> str:
    """The HTML report of a parsed scan document.

    `earlier` is a parsed earlier scan document or baseline (see
    `earlier_fingerprints`); `context(finding)` gives the numbered lines around
    a finding. Raises DocumentError naming the field of an unusable input.
    """
    scan = read_document(document)
    before = earlier_fingerprints(earlier) if earlier is not None else None
    model = build_model(scan, statute_rows=read_statute_rows(statute_rows), earlier=before,
                        earlier_kind=earlier_kind, paths=paths)
    return render_page(model, context=context, config=config, title=title)
