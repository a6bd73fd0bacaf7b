"""What every report format is given: the findings to report, with their
baseline states, the totals and the rules."""

from __future__ import annotations

from zelvar._records import dataclass, field

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any


@dataclass
class Report:
    findings: list[Any]  # zelvar.Finding, in the scanner's order
    states: list[str] | None  # baseline state of each finding, when a baseline is used
    rules: list[Any]  # zelvar.Rule of the rules that were run
    files_scanned: int
    lines_scanned: int
    duration_ms: float
    skipped: list[Any] = field(default_factory=list)  # zelvar.Skipped
    baselined: int = 0  # findings the baseline holds (listed only with --show-baselined)
    baseline_path: str | None = None
    base: str = "."  # directory that SARIF locations are relative to
    version: str = ""
    roots: list[str] = field(default_factory=list)  # the absolute paths scanned
    show_secrets: bool = False  # --show-secrets: lines as scanned, for local use
    # The exact bytes of the paths shown that are not valid UTF-8.
    raw_paths: dict[str, bytes] = field(default_factory=dict)
    # Findings left out below the minimum confidence (--min-confidence).
    below_confidence: int = 0
    min_confidence: str = "low"

    @property
    def suppressed(self) -> int:
        summary = getattr(self.findings, "summary", None)  # findings kept natively
        if summary is not None:
            return int(summary(self.states)[1])
        return sum(1 for f in self.findings if f.suppressed)

    @property
    def active_count(self) -> int:
        """len(active), without making records of findings kept natively."""
        summary = getattr(self.findings, "summary", None)
        if summary is not None:
            return int(summary(self.states)[2])
        return len(self.active)

    @property
    def active(self) -> list[Any]:
        if self.states is None:
            return [f for f in self.findings if not f.suppressed]
        return [f for f, state in zip(self.findings, self.states)
                if not f.suppressed and state != "unchanged"]

    def state(self, index: int) -> str | None:
        return None if self.states is None else self.states[index]


def has_commits(findings: Any) -> bool:
    """Whether the findings are a history's, each with its commit
    (zelvar.history.Commit): the writers then show it."""
    return isinstance(findings, list) and any(getattr(f, "commit", None) is not None for f in findings[:1])
