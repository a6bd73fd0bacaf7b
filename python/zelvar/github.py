"""`--format github`: workflow commands that GitHub Actions shows as
annotations on the changed lines of a pull request.

https://docs.github.com/actions/reference/workflow-commands-for-github-actions
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

# Severity -> annotation level.
LEVELS = {"critical": "error", "high": "error", "medium": "warning", "low": "notice",
          "info": "notice"}


def _data(text: str) -> str:
    return text.replace("%", "%25").replace("\r", "%0D").replace("\n", "%0A")


def _property(text: str) -> str:
    return _data(text).replace(":", "%3A").replace(",", "%2C")


def annotation(finding: Any) -> str:
    level = LEVELS.get(finding.severity, "warning")
    rules = ", ".join(finding.rule_ids)
    title = f"zelvar {rules} ({finding.severity})"
    message = finding.message
    if finding.references:
        message += f" [{', '.join(finding.references)}]"
    return (f"::{level} file={_property(finding.file)},line={finding.line},"
            f"title={_property(title)}::{_data(message)}")


def annotations(findings: Sequence[Any], summary: str) -> str:
    """One line per reported finding, then the summary as a notice."""
    lines = [annotation(finding) for finding in findings]
    lines.append(f"::notice title=zelvar::{_data(summary)}")
    return "\n".join(lines)
