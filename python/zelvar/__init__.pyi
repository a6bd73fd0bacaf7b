from zelvar.ruleset import ConfirmSpec as ConfirmSpec
from zelvar.ruleset import Diagnostic as Diagnostic
from zelvar.ruleset import Rule as Rule
from zelvar.ruleset import RuleError as RuleError
from zelvar.ruleset import RuleSet as RuleSet
from zelvar.scanner import AuditFinding as AuditFinding
from zelvar.scanner import AuditResult as AuditResult
from zelvar.scanner import Finding as Finding
from zelvar.scanner import Scanner as Scanner
from zelvar.scanner import ScanResult as ScanResult
from zelvar.scanner import Skipped as Skipped

__all__ = ["AuditFinding", "AuditResult", "ConfirmSpec", "Diagnostic", "Finding", "Rule", "RuleError",
           "RuleSet", "ScanResult", "Scanner", "Skipped"]
