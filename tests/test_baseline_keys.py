"""The baseline's keys and entries, made natively where the records allow it:
the same fingerprints, entries and comparisons as the Python code that
stays for records of other kinds."""
from __future__ import annotations

import pytest

from zelvar import Finding, _native, baseline


def finding(file: str, rule_ids: list[str], content: str) -> Finding:
    return Finding(file=file, line=1, rule_ids=rule_ids, category="c", severity="high", message="m",
                   references=[], line_content=content, fingerprint="f")


# Unsorted ids, ids holding a comma (their tuples differ, their text does
# not), lines that str.strip trims beyond White_Space (\x1c, \x85), repeated
# lines, one file named two ways, non-ASCII text.
TRICKY = [
    finding("/w/src/a.py", ["SEC-007", "SEC-001"], "os.system(x)"),
    finding("/w/src/a.py", ["SEC-001", "SEC-007"], "os.system(x)"),
    finding("/w/src/./a.py", ["SEC-001", "SEC-007"], "os.system(x)"),
    finding("/w/src/a.py", ["A,B"], "\x1cline\x85"),
    finding("/w/src/a.py", ["A", "B"], "line"),
    finding("/w/src/a.py", ["A", "B"], " line "),
    finding("/w/src/b.py", [], "é ✓ 😀\u3000"),
    finding("/w/b.py", ["X"], ""),
]


def python_fingerprints(findings, directory, monkeypatch):
    with monkeypatch.context() as patch:
        patch.setattr(_native, "baseline_fingerprints", lambda *args: None)
        return baseline.fingerprints(findings, directory)


def test_native_fingerprints_are_the_python_ones(monkeypatch):
    made = _native.baseline_fingerprints(TRICKY, lambda file: baseline.relative_file(file, "/w"))
    assert made is not None
    assert made == python_fingerprints(TRICKY, "/w", monkeypatch)
    assert len(set(made[:3])) == 3  # occurrences keep equal lines apart


@pytest.mark.parametrize("field, value", [
    ("file", "lone \udcff"), ("line_content", "lone \udcff"), ("rule_ids", ("ok", 7)),
    ("rule_ids", {"SEC-001"}), ("line_content", None),
])
def test_records_of_other_kinds_are_keyed_by_python(field, value, monkeypatch):
    odd = finding("/w/a.py", ["SEC-001"], "x")
    setattr(odd, field, value)
    findings = [finding("/w/a.py", ["SEC-001"], "x"), odd]
    assert _native.baseline_fingerprints(findings, lambda file: "a.py") is None
    try:
        expected = python_fingerprints(findings, "/w", monkeypatch)
    except (TypeError, AttributeError) as error:
        with pytest.raises(type(error)):
            baseline.fingerprints(findings, "/w")
    else:
        assert baseline.fingerprints(findings, "/w") == expected


def test_a_failing_path_function_passes_its_error_on():
    def failing(file):
        raise OSError("no path")

    with pytest.raises(OSError, match="no path"):
        _native.baseline_fingerprints(TRICKY, failing)
