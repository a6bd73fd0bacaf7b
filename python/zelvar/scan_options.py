"""The options of `zelvar scan` for adopting it in a repository with history.

Kept apart from scan_flow, which does the work: building the parser imports
only this small module, so that the command line starts quickly.
"""

from __future__ import annotations

import argparse

SEVERITIES = ("info", "low", "medium", "high", "critical")


def add_arguments(scan: argparse.ArgumentParser) -> None:
    group = scan.add_argument_group("adoption in an existing repository")
    group.add_argument("--config", metavar="FILE",
                       help="configuration file to use instead of the nearest zelvar.toml, "
                            ".zelvar.toml or pyproject.toml [tool.zelvar]")
    group.add_argument("--no-config", action="store_true", help="ignore configuration files")
    group.add_argument("--baseline", metavar="FILE",
                       help="report only findings that are not in this baseline")
    group.add_argument("--write-baseline", metavar="FILE",
                       help="record the findings of this scan as the baseline in FILE")
    group.add_argument("--show-baselined", action="store_true",
                       help="also list findings that the baseline holds")
    group.add_argument("--changed", nargs="?", const="HEAD", metavar="REF",
                       help="scan only files changed against REF (default HEAD: edits and "
                            "untracked files), as git reports them")
    group.add_argument("--fail-on", type=str.lower, choices=SEVERITIES, metavar="SEVERITY",
                       help="exit 1 only for findings at least this severe "
                            f"({', '.join(SEVERITIES)}; default: any finding)")
    group.add_argument("--select", action="append", default=[], metavar="RULE_OR_CATEGORY",
                       help="report only these rule ids or categories (repeatable, "
                            "or comma-separated)")
    group.add_argument("--ignore", action="append", default=[], metavar="RULE_OR_CATEGORY",
                       help="leave out these rule ids or categories (repeatable, "
                            "or comma-separated)")
