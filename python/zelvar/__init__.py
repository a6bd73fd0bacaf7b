"""The zelvar command line, its report formats, and the scanner API.

Importing this package is cheap: the native modules are loaded only when
rules are loaded or a command runs.
"""

from zelvar.ruleset import ConfirmSpec, Diagnostic, Rule, RuleError, RuleSet
from zelvar.scanner import AuditFinding, AuditResult, Finding, Scanner, ScanResult, Skipped

__all__ = ["AuditFinding", "AuditResult", "ConfirmSpec", "Diagnostic", "Finding", "Rule", "RuleError",
           "RuleSet", "ScanResult", "Scanner", "Skipped"]
