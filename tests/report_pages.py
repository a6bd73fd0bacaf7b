"""Helpers for the HTML report tests: hand-made scan documents and a reader
for what the page marks with data attributes."""

from __future__ import annotations

from html.parser import HTMLParser
from typing import Any


def finding(file: str, line: int, rules: list[str], refs: list[str], *,
            severity: str = "high", category: str = "governance", content: str = "x = 1",
            suppressed: bool = False, state: str | None = None,
            fingerprint: str | None = None) -> dict[str, Any]:
    item: dict[str, Any] = {
        "file": file, "line": line, "rule_ids": rules, "category": category,
        "severity": severity, "message": f"{rules[0] if rules else 'no rule'} at {line}",
        "references": refs, "line_content": content,
        "fingerprint": fingerprint or f"{file}:{line}:{','.join(rules)}",
        "suppressed": suppressed}
    if state is not None:
        item["baseline_state"] = state
    return item


def document(*findings: dict[str, Any], skipped: list[dict[str, str]] | None = None,
             rules: list[dict[str, Any]] | None = None) -> dict[str, Any]:
    return {
        "schema_version": 1,
        "tool": {"name": "zelvar", "version": "6.0.0"},
        "summary": {"files_scanned": 3, "lines_scanned": 120, "findings": len(findings),
                    "suppressed": sum(f["suppressed"] for f in findings), "baselined": 0,
                    "skipped_files": len(skipped or []), "duration_ms": 1.5},
        "findings": list(findings),
        "skipped": skipped or [],
        "rules": rules or [],
    }


class Marked(HTMLParser):
    """The attributes of every element carrying one of the report's data-*
    markers, and the page's tags by name."""

    def __init__(self, page: str) -> None:
        super().__init__()
        self.elements: list[dict[str, str]] = []
        self.tags: dict[str, int] = {}
        self.ids: list[str] = []
        self.links: list[str] = []  # every href and src
        self.feed(page)

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.tags[tag] = self.tags.get(tag, 0) + 1
        values = {name: value or "" for name, value in attrs}
        values["<tag>"] = tag
        if "id" in values:
            self.ids.append(values["id"])
        self.links += [values[name] for name in ("href", "src") if name in values]
        if any(name.startswith("data-") for name in values):
            self.elements.append(values)

    def having(self, attribute: str) -> list[dict[str, str]]:
        return [e for e in self.elements if attribute in e]
