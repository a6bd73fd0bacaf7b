"""The zelvar command line, its report formats, and the scanner API.

Importing this package is cheap and imports nothing: the API's modules and
the native modules are loaded on first use of a name below (the types are
in __init__.pyi).
"""

_EXPORTS = {
    "ConfirmSpec": "zelvar.ruleset", "Diagnostic": "zelvar.ruleset", "Rule": "zelvar.ruleset",
    "RuleError": "zelvar.ruleset", "RuleSet": "zelvar.ruleset",
    "AuditFinding": "zelvar.scanner", "AuditResult": "zelvar.scanner", "Finding": "zelvar.scanner",
    "Scanner": "zelvar.scanner", "ScanResult": "zelvar.scanner", "Skipped": "zelvar.scanner",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):  # type: ignore[no-untyped-def]
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module 'zelvar' has no attribute {name!r}")
    import importlib

    return getattr(importlib.import_module(module), name)
