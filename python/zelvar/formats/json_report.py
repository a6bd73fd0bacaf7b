"""`--format json`: the scan as a JSON document, schema version 1 (the
README documents every key)."""

from __future__ import annotations

from typing import Any

from zelvar.formats.report import Report

SCHEMA_VERSION = 1


def _finding(finding: Any, state: str | None) -> dict[str, Any]:
    item = {"file": finding.file, "line": finding.line, "rule_ids": list(finding.rule_ids),
            "category": finding.category, "severity": finding.severity,
            "message": finding.message, "references": list(finding.references),
            "line_content": finding.line_content, "fingerprint": finding.fingerprint,
            "suppressed": bool(finding.suppressed)}
    if state is not None:
        item["baseline_state"] = state
    return item


def _rule(rule: Any) -> dict[str, Any]:
    return {"id": rule.id, "name": rule.name, "category": rule.category,
            "severity": rule.severity, "references": list(rule.references),
            "source": rule.source, "help": rule.help or ""}


def document(report: Report) -> dict[str, Any]:
    return {
        "schema_version": SCHEMA_VERSION,
        "tool": {"name": "zelvar", "version": report.version},
        "summary": {"files_scanned": report.files_scanned,
                    "lines_scanned": report.lines_scanned,
                    "findings": len(report.active),
                    "suppressed": report.suppressed,
                    "baselined": report.baselined,
                    "skipped_files": len(report.skipped),
                    "duration_ms": round(float(report.duration_ms), 3)},
        "findings": [_finding(f, report.state(i)) for i, f in enumerate(report.findings)],
        "skipped": [{"file": s.file, "reason": s.reason} for s in report.skipped],
        "rules": [_rule(rule) for rule in report.rules],
    }
