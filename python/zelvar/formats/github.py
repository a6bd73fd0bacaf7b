"""`--format github`: workflow commands that GitHub Actions shows as
annotations on the changed lines of a pull request.

https://docs.github.com/actions/reference/workflow-commands-for-github-actions
"""

from __future__ import annotations

from typing import Any

from zelvar.formats.report import Report
from zelvar.formats.text_report import summary

# Severity -> annotation level.
LEVELS = {"critical": "error", "high": "error", "medium": "warning", "low": "notice",
          "info": "notice"}


def _data(text: str) -> str:
    # Escaped for the runner first, so that a line break in a message ends
    # nowhere; then other control characters as printable escapes.
    escaped = text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in escaped)


def _property(text: str) -> str:
    return _data(text).replace(":", "%3A").replace(",", "%2C")


def annotation(finding: Any) -> str:
    level = LEVELS.get(finding.severity, "warning")
    rules = ", ".join(finding.rule_ids)
    title = f"zelvar {rules} ({finding.severity}, {finding.confidence} confidence)"
    message = finding.message
    if finding.references:
        message += f" [{', '.join(finding.references)}]"
    commit = getattr(finding, "commit", None)
    if commit is not None:
        from zelvar.formats.text_report import commit_text

        message += f" ({commit_text(commit)})"
    return (f"::{level} file={_property(finding.file)},line={finding.line},"
            f"title={_property(title)}::{_data(message)}")


def workflow_commands(report: Report) -> str:
    """One line per finding that counts (not suppressed, not baselined), then
    the summary as a notice."""
    lines = [annotation(finding) for finding in report.active]
    lines.append(f"::notice title=zelvar::{_data(summary(report))}")
    return "\n".join(lines)
