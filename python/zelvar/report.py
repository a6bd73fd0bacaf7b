"""A detailed scan of one or more paths, gathered for the report formats."""

from __future__ import annotations

import os
from zelvar._records import dataclass, field
from typing import TYPE_CHECKING

from zelvar.scan_rules import ScanRule, primary_rule
from zelvar.suppression import Suppression, suppression_for

if TYPE_CHECKING:
    from zelvar_core import Finding, ZelvarEngine


@dataclass(frozen=True)
class ReportedFinding:
    """One engine finding with what the reports add to it."""

    finding: Finding
    rule: ScanRule  # the row the finding is reported under
    relative_path: str  # "/"-separated, relative to the report's base
    suppression: Suppression | None

    @property
    def suppressed(self) -> bool:
        return self.suppression is not None


@dataclass
class ScanReport:
    """Totals and findings of the scans of `paths`, in the engine's order.

    `base` is the directory that finding paths are given relative to: the
    scanned directory when exactly one directory was scanned, otherwise the
    current directory (a pre-commit hook passes the files of a commit).
    """

    paths: list[str]
    base: str
    files: int = 0
    lines: int = 0
    latency_microsec: int = 0
    findings: list[ReportedFinding] = field(default_factory=list)

    @property
    def active(self) -> list[ReportedFinding]:
        return [f for f in self.findings if not f.suppressed]

    @property
    def suppressed(self) -> list[ReportedFinding]:
        return [f for f in self.findings if f.suppressed]


def report_base(paths: list[str]) -> str:
    if len(paths) == 1 and os.path.isdir(paths[0]):
        return os.path.abspath(paths[0])
    return os.getcwd()


def relative_to(path: str, base: str) -> str:
    rel = os.path.relpath(os.path.abspath(path), base)
    return rel.replace(os.sep, "/")


def detailed_scan(engine: ZelvarEngine, paths: list[str]) -> ScanReport:
    report = ScanReport(paths=paths, base=report_base(paths))
    for path in paths:
        result = engine.scan_directory_detailed(path)
        report.files += result["total_files_scanned"]
        report.lines += result["total_lines_scanned"]
        report.latency_microsec += result["scan_latency_microsec"]
        for finding in result["violations"]:
            report.findings.append(ReportedFinding(
                finding=finding,
                rule=primary_rule(finding),
                relative_path=relative_to(finding["file"], report.base),
                suppression=suppression_for(finding),
            ))
    return report
