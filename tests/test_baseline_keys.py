"""The baseline's keys and entries, made natively where the records allow it:
the same fingerprints, entries and comparisons as the Python code that
stays for records of other kinds."""
from __future__ import annotations

import json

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


def python_read(path, monkeypatch):
    with monkeypatch.context() as patch:
        patch.setattr(_native, "baseline_read", lambda *args: None)
        return baseline.read(str(path))


def entry_json(fingerprint, file="src/a.py", rule_ids=("SEC-001",), message="m"):
    return {"fingerprint": fingerprint, "file": file, "rule_ids": list(rule_ids), "message": message}


PLAIN = [entry_json("aa"), entry_json("bb", "src/ü.py", ("B", "A,C"), "é ✓ \u0000 😀"),
         entry_json("cc", rule_ids=())]

# (document text, read natively): each is read alike either way, or refused
# with the same message.
BASELINES = [
    (json.dumps({"zelvar_baseline": 1, "findings": PLAIN}), True),
    (json.dumps({"zelvar_baseline": 1, "findings": PLAIN}, indent=2, ensure_ascii=True), True),
    (json.dumps({"zelvar_baseline": 1, "findings": []}), True),
    # Repeated fingerprints and keys: the last counts.
    (json.dumps({"zelvar_baseline": 1, "findings": PLAIN + [entry_json("aa", "src/last.py")]}), True),
    ('{"zelvar_baseline": 1, "findings": [{"fingerprint": "aa", "file": "x", "file": "y", "rule_ids": []}]}',
     True),
    ('{"zelvar_baseline": 2, "zelvar_baseline": 1, "findings": [], "extra": {"n": [1.5, null]}}', True),
    ('{"zelvar_baseline": 1, "findings": [{"fingerprint": "aa", "file": "x", "rule_ids": ["A"]}]}', True),
    # Forms Python reads its own way or refuses.
    ('{"zelvar_baseline": 1.0, "findings": [{"fingerprint": "aa", "file": "x", "rule_ids": []}]}', False),
    ('{"zelvar_baseline": true, "findings": []}', False),
    ('{"zelvar_baseline": 1, "findings": [{"fingerprint": 7, "file": "x", "rule_ids": [1, "A"]}]}', False),
    ('{"zelvar_baseline": 1, "findings": [{"fingerprint": "aa", "file": "x", "rule_ids": "AB"}]}', False),
    ('{"zelvar_baseline": 1, "findings": [{"fingerprint": "aa", "file": "x", "rule_ids": [], '
     '"message": null}]}', False),
    ('{"zelvar_baseline": 1, "findings": [{"fingerprint": "\\ud800", "file": "x", "rule_ids": []}]}', False),
    ('{"zelvar_baseline": 1, "big": 123456789012345678901234567890, "findings": []}', False),
    ('{"zelvar_baseline": 1, "findings": [], "n": NaN}', False),
    ('\ufeff{"zelvar_baseline": 1, "findings": []}', False),
    ('{"zelvar_baseline": 1, "findings": [{"file": "x", "rule_ids": []}]}', False),
    ('{"zelvar_baseline": 1, "findings": [[]]}', False),
    ('{"zelvar_baseline": 1, "findings": {}}', False),
    ('{"zelvar_baseline": 1, "findings": []} trailing', False),
    ('{"findings": []}', False),
    ("[1, 2", False),
]


@pytest.mark.parametrize("text, native", BASELINES)
def test_native_baseline_reading_reads_what_python_reads(tmp_path, monkeypatch, text, native):
    path = tmp_path / "base.json"
    path.write_text(text, encoding="utf-8")
    assert (_native.baseline_read(str(path), baseline.FORMAT_KEY, baseline.FORMAT_VERSION) is not None) == native
    try:
        expected = python_read(path, monkeypatch)
    except baseline.BaselineError as error:
        with pytest.raises(baseline.BaselineError) as raised:
            baseline.read(str(path))
        assert str(raised.value) == str(error)
        return
    got = baseline.read(str(path))
    assert (got.native is not None) == native
    digests = ["aa", "zz", "cc", "aa"]
    for read in (got, expected):
        states, gone = read.states_and_gone(digests)
        read.result = (states, sorted(gone, key=lambda e: e.fingerprint), read.entries)
    assert got.result == expected.result


def test_an_unreadable_baseline_is_reported_as_before(tmp_path):
    for path, needle in [(tmp_path / "missing.json", "no such baseline file"),
                         (tmp_path, "cannot read baseline")]:
        with pytest.raises(baseline.BaselineError, match=needle):
            baseline.read(str(path))
