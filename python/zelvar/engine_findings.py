"""The engine's detailed scan described as scanner findings, for a build
whose native product module has no scanner yet: one finding per line with
rule ids, category, severity, message and a fingerprint, and the scan-rule
table as rules."""

from __future__ import annotations

import hashlib
import os
import time
from collections import Counter
from dataclasses import dataclass, field
from typing import Any

from zelvar.scan_rules import SCAN_RULES, split_joined


@dataclass
class Finding:
    file: str
    line: int
    rule_ids: list[str]
    category: str
    severity: str
    message: str
    references: list[str]
    line_content: str
    fingerprint: str
    suppressed: bool = False


@dataclass
class Rule:
    id: str
    name: str
    category: str
    severity: str
    message: str
    references: list[str]
    help: str
    source: str = "built-in"
    applies_to: list[str] = field(default_factory=lambda: ["scan"])
    enabled: bool = True


def rules() -> list[Rule]:
    table: dict[str, Rule] = {}
    for row in SCAN_RULES:
        category = "compliance" if row.statutory_reference.startswith("EU-") else "security"
        rule = table.setdefault(row.rule_id, Rule(row.rule_id, row.title, category, "high",
                                                  row.title, [], row.detects))
        rule.references.append(row.statutory_reference)
    return list(table.values())


def _clean(path: str) -> str:
    return path[2:] if path.startswith("./") else path


def scan(engine: Any, paths: list[str]) -> tuple[list[Finding], int, int, float]:
    from zelvar.suppression import suppression_for

    known = {rule.id: rule for rule in rules()}
    findings: list[Finding] = []
    files = lines = 0
    started = time.perf_counter()
    for path in paths:
        result = engine.scan_directory_detailed(path)
        files += result["total_files_scanned"]
        lines += result["total_lines_scanned"]
        root = path if os.path.isdir(path) else os.path.dirname(path) or "."
        seen: Counter[tuple[str, str, str]] = Counter()
        for raw in result["violations"]:
            ids = split_joined(raw["aggregated_rule_ids"])
            relative = os.path.relpath(raw["file"], root).replace(os.sep, "/")
            key = (relative, ",".join(ids), raw["line_content"])
            seen[key] += 1
            digest = hashlib.sha256("\0".join([*key, str(seen[key])]).encode(
                "utf-8", "surrogatepass")).hexdigest()
            first = known.get(ids[0]) if ids else None
            findings.append(Finding(
                file=_clean(raw["file"]), line=raw["line"], rule_ids=ids,
                category=first.category if first else "custom", severity="high",
                message=raw["name"], references=split_joined(raw["statutory_references"]),
                line_content=raw["line_content"], fingerprint=digest,
                suppressed=suppression_for(raw) is not None))
    return findings, files, lines, (time.perf_counter() - started) * 1000
