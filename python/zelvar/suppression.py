"""Inline suppression of scan findings.

A source line carrying the marker `zelvar: ignore` suppresses its finding;
`zelvar: ignore[SEC-007]` (or several ids, comma-separated) suppresses it only
when every rule id of the finding is named, so a line that also trips an
unnamed rule stays reported. Suppression is decided here on the engine's
findings (the trimmed line is the whole line), never inside the engine, and a
suppressed finding is still reported, marked as such.
"""

from __future__ import annotations

from zelvar._records import dataclass

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up

if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import Any


if TYPE_CHECKING:
    import re


class _OnFirstUse:
    """A regular expression compiled when first used: a scan without
    findings never imports re (with enum and functools, about 4 ms of a
    20 ms start-up)."""

    def __init__(self, pattern: str) -> None:
        self.pattern = pattern
        self.compiled: re.Pattern[str] | None = None

    def __getattr__(self, name: str) -> object:
        if self.compiled is None:
            import re

            self.compiled = re.compile(self.pattern)
        return getattr(self.compiled, name)


_MARKER: re.Pattern[str] = _OnFirstUse(r"(?i)zelvar:\s*ignore(?:\[([^\]]*)\])?")  # type: ignore[assignment]


@dataclass(frozen=True)
class Suppression:
    """Why a finding is suppressed: the marker text as written on the line."""

    marker: str


def marker_for(line: str, rule_ids: list[str]) -> Suppression | None:
    """The suppression that a line carrying findings of `rule_ids` holds."""
    finding_ids = {rule_id.upper() for rule_id in rule_ids}
    named: set[str] = set()
    for match in _MARKER.finditer(line):
        if match.group(1) is None:
            return Suppression(match.group(0))
        named.update(part.strip().upper() for part in match.group(1).split(",") if part.strip())
        if finding_ids and finding_ids <= named:
            return Suppression(match.group(0))
    return None


def mark(findings: Iterable[Any]) -> None:
    """Sets `suppressed` on each product finding whose line holds a marker
    that covers its rules. Nearly no line holds a marker: a line without a
    colon, or without "zelvar" in any case, cannot (no other character
    matches one of its letters when case is ignored), and one search tells
    for the others (40,000 findings: 1 ms when no line has a colon, 13 ms
    when each has, against 50 ms for marker_for on each). So a scan whose
    lines hold no marker never imports re: 4 to 8 ms here. Findings kept
    natively (finding_rows.FindingRows) are marked there, and only the lines
    that may hold a marker come to Python."""
    native = getattr(findings, "native", None)
    if native is not None:
        from zelvar import _native

        marked = [index for index, line, rule_ids in _native.rows_marker_lines(native)
                  if _MARKER.search(line) is not None and marker_for(line, list(rule_ids)) is not None]
        _native.rows_suppress(native, marked)
        return
    search = None
    for finding in findings:
        line = finding.line_content
        if ":" not in line or "zelvar" not in line.lower():
            continue
        if search is None:
            search = _MARKER.search  # compiled, and re imported, on first use only
        if search(line) is not None:
            finding.suppressed = marker_for(line, finding.rule_ids) is not None
