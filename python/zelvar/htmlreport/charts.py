"""Inline SVG bar charts: no script and no external file, so they show in
any browser, with JavaScript off, and in print.

Each chart is an image to assistive technology (role="img" with a title);
the page puts a table with the same numbers next to it.
"""

from __future__ import annotations

from collections.abc import Sequence
from html import escape

from zelvar.htmlreport.assets import DEFAULT_COLOUR

_ROW = 26  # px per bar
_LABEL_WIDTH = 190
_BAR_WIDTH = 260
_VALUE_WIDTH = 40
_LABEL_CHARS = 24
MAX_BARS = 15  # the rest are summed into one bar; the table beside lists them all



def _short(label: str, keep_end: bool) -> str:
    if len(label) <= _LABEL_CHARS:
        return label
    if keep_end:  # a path reads by its last parts, whole ones where possible
        tail = label[-(_LABEL_CHARS - 2):]
        cut = tail.find("/")
        return "\u2026" + (tail[cut:] if 0 <= cut < len(tail) - 1 else tail)
    return label[:_LABEL_CHARS - 1] + "\u2026"


def bar_chart(title: str, rows: Sequence[tuple[str, int]], *, chart_id: str,
              colours: dict[str, str] | None = None, keep_end: bool = False) -> str:
    """A horizontal bar chart of (label, value) rows, largest value full width;
    long labels are cut at the end, or at the start with `keep_end`."""
    if not rows:
        return ""
    if len(rows) > MAX_BARS:
        rest = rows[MAX_BARS - 1:]
        rows = [*rows[:MAX_BARS - 1], (f"{len(rest)} others", sum(v for _, v in rest))]
    top = max(value for _, value in rows) or 1
    height = _ROW * len(rows) + 8
    width = _LABEL_WIDTH + _BAR_WIDTH + _VALUE_WIDTH
    parts = [f'<svg class="chart" id="{chart_id}" role="img" aria-labelledby="{chart_id}-title" '
             f'viewBox="0 0 {width} {height}" width="{width}" height="{height}" '
             f'xmlns="http://www.w3.org/2000/svg">',
             f'<title id="{chart_id}-title">{escape(title)}</title>']
    for i, (label, value) in enumerate(rows):
        y = 4 + i * _ROW
        length = max(2.0, _BAR_WIDTH * value / top)
        colour = (colours or {}).get(label, DEFAULT_COLOUR)
        parts.append(
            f'<g><title>{escape(label)}: {value}</title>'
            f'<text x="{_LABEL_WIDTH - 8}" y="{y + 17}" text-anchor="end">'
            f"{escape(_short(label, keep_end))}</text>"
            f'<rect x="{_LABEL_WIDTH}" y="{y + 3}" width="{length:.1f}" height="{_ROW - 8}" '
            f'fill="{colour}" rx="2"/>'
            f'<text x="{_LABEL_WIDTH + length + 6:.1f}" y="{y + 17}">{value}</text></g>')
    parts.append("</svg>")
    return "".join(parts)
