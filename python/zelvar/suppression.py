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

from zelvar.scan_rules import split_joined

if TYPE_CHECKING:
    from typing import Any

    from zelvar_core import Finding

# Compiled on first use: a scan without findings never imports re (with
# enum and functools, about 4 ms of start-up).
_marker: Any = None


@dataclass(frozen=True)
class Suppression:
    """Why a finding is suppressed: the marker text as written on the line."""

    marker: str

    @property
    def justification(self) -> str:
        return f"inline marker '{self.marker}'"


def suppression_for(finding: Finding) -> Suppression | None:
    """The suppression that applies to an engine finding, or None."""
    return marker_for(finding["line_content"], split_joined(finding["aggregated_rule_ids"]))


def marker_for(line: str, rule_ids: list[str]) -> Suppression | None:
    """The suppression that a line carrying findings of `rule_ids` holds."""
    global _marker
    if _marker is None:
        import re

        _marker = re.compile(r"zelvar:\s*ignore(?:\[([^\]]*)\])?", re.IGNORECASE)
    finding_ids = {rule_id.upper() for rule_id in rule_ids}
    named: set[str] = set()
    for match in _marker.finditer(line):
        if match.group(1) is None:
            return Suppression(match.group(0))
        named.update(part.strip().upper() for part in match.group(1).split(",") if part.strip())
        if finding_ids and finding_ids <= named:
            return Suppression(match.group(0))
    return None
