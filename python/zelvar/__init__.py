"""The zelvar command line, its report formats, and the scanner API.

Importing this package is cheap: the API's modules are imported on first use
of one of its names, and the native modules only when rules are loaded or a
command runs (the console script starts with nothing but this file).
"""

_MODULES = {
    "ConfirmSpec": "ruleset", "Diagnostic": "ruleset", "Rule": "ruleset",
    "RuleError": "ruleset", "RuleSet": "ruleset",
    "AuditFinding": "scanner", "AuditResult": "scanner", "Finding": "scanner",
    "Scanner": "scanner", "ScanResult": "scanner", "Skipped": "scanner",
}

__all__ = ["AuditFinding", "AuditResult", "ConfirmSpec", "Diagnostic", "Finding", "Rule", "RuleError",
           "RuleSet", "ScanResult", "Scanner", "Skipped"]

# No import at all here, not even typing: Ctrl-C while the console script
# imports this package would end in a traceback outside any handler.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from zelvar.ruleset import ConfirmSpec, Diagnostic, Rule, RuleError, RuleSet
    from zelvar.scanner import AuditFinding, AuditResult, Finding, Scanner, ScanResult, Skipped


def __getattr__(name: str) -> object:
    module = _MODULES.get(name)
    if module is None:
        raise AttributeError(f"module 'zelvar' has no attribute {name!r}")
    # __import__ rather than importlib, which would import warnings with it.
    value = getattr(__import__(f"zelvar.{module}", fromlist=[name]), name)
    globals()[name] = value
    return value
