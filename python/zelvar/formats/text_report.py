"""Text for people: findings grouped by file, in the scanner's order, then
one summary line."""

from __future__ import annotations

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

from zelvar.formats.report import Report
from zelvar.render import Style, plural, printable
from zelvar.shown_text import finding_content

SEVERITY_STYLE = {"critical": "red", "high": "red", "medium": "yellow", "low": "cyan",
                  "info": "dim"}


def _head(finding: Any, style: Style) -> str:
    colour = getattr(style, SEVERITY_STYLE.get(finding.severity, "yellow"))
    rules = printable(", ".join(finding.rule_ids))
    refs = (f"  {style.cyan(printable(', '.join(finding.references)))}" if finding.references
            else "")
    return (f"{finding.line:>6}  {colour(printable(finding.severity).ljust(8))}  "
            f"{style.dim(printable(finding.confidence).ljust(6))}  "
            f"{style.bold(rules)}{refs}  "
            f"{printable(finding.message)}")


def text(report: Report, style: Style) -> str:
    out: list[str] = []
    groups: dict[str, list[int]] = {}
    for index, finding in enumerate(report.findings):
        groups.setdefault(finding.file, []).append(index)
    for file, indexes in groups.items():
        if out:
            out.append("")
        out.append(style.bold(printable(file)))
        for index in indexes:
            finding = report.findings[index]
            content = printable(finding_content(finding, report.show_secrets))
            marks = []
            if finding.suppressed:
                marks.append("suppressed")
            if report.state(index) == "unchanged":
                marks.append("baselined")
            if marks:
                out.append(style.dim(f"{_head(finding, Style(False))}  [{', '.join(marks)}]"))
                out.append(style.dim(f"        {content}"))
            else:
                out.append(_head(finding, style))
                out.append(f"        {content}")
            commit = getattr(finding, "commit", None)
            if commit is not None:
                out.append(style.dim(f"        {printable(commit_text(commit))}"))
    if out:
        out.append("")
    out.append(summary(report, style))
    return "\n".join(out)


def summary(report: Report, style: Style = Style(False)) -> str:
    active = len(report.active)
    count = plural(active, "finding")
    line = (f"{plural(report.files_scanned, 'file')}, {plural(report.lines_scanned, 'line')} "
            f"scanned in {_duration(report.duration_ms)}: "
            + (style.red(count) if active else style.green(count)))
    if report.suppressed:
        line += f", {report.suppressed} suppressed"
    if report.baselined:
        line += f", {report.baselined} baselined"
    if report.skipped:
        line += f", {plural(len(report.skipped), 'file')} skipped"
    if report.below_confidence:
        line += (f", {report.below_confidence} below {report.min_confidence} confidence "
                 "(--min-confidence low shows them)")
    return line


def _duration(ms: float) -> str:
    if ms < 1:
        return f"{ms * 1000:.0f} us"
    if ms < 1000:
        return f"{ms:.1f} ms"
    return f"{ms / 1000:.2f} s"


def commit_text(commit: Any) -> str:
    """Where a finding of a history came in: "introduced in COMMIT by AUTHOR
    on DATE, in N commits" ("staged" for the index)."""
    if not commit.id:
        return "staged"
    return (f"introduced in {commit.id[:12]} by {commit.author} on {commit.date}, "
            f"in {plural(commit.commits, 'commit')}")
