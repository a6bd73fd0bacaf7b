"""The JSON and SARIF reports and the baseline file are written as text from
each finding's fields; they must read back as exactly the documents built
from them, whatever the fields hold."""
from __future__ import annotations

import json
import os

import pytest

from zelvar import Finding
from zelvar.formats.json_report import document, text
from zelvar.baseline import FORMAT_KEY, FORMAT_VERSION, Entry, document_text
from zelvar.formats.json_text import layered
from zelvar.formats.sarif_report import FINGERPRINT_KEY, artifact_uri, log
from zelvar.formats.report import Report

AWKWARD = ['plain', 'quote " and backslash \\', "tab\tand\x01control", "non-ASCII é ✓ 😀",
           "lone surrogate-free \u2028 line separator", "</script>", ""]


def finding(i: int, content: str, suppressed: bool = False) -> Finding:
    ids = ["SEC-001"] if i % 2 else ["SEC-001", "ACME-\"1\""]
    return Finding(file=f"src/{content or 'empty'}.py", line=i + 1, rule_ids=ids, category="secret",
                   severity="high", message=f"message {content}", references=["OWASP-LLM01", content],
                   line_content=content, suppressed=suppressed,
                   confidence=("high", "medium", "low")[i % 3],
                   # Hex digits as the scanner makes them, and text to escape.
                   fingerprint=f"{i:064x}" if i % 2 else f"fp {content}")


@pytest.mark.parametrize("states", [None, "alternate"])
@pytest.mark.parametrize("count", [0, 1, len(AWKWARD)])
def test_text_reads_back_as_the_document(states, count):
    findings = [finding(i, AWKWARD[i], suppressed=i == 2) for i in range(count)]
    report = Report(findings=findings,
                    states=None if states is None else [("new", "unchanged")[i % 2] for i in range(count)],
                    rules=[], files_scanned=3, lines_scanned=9, duration_ms=1.23456)
    written = text(report)
    assert json.loads(written) == document(report)
    # One line per finding (U+2028 stays inside its line: only "\n" ends
    # one), and a newline at the end, as a text file has.
    assert written.endswith("}\n")
    assert written.count("\n") == 19 + (count + 1 if count else 0)


@pytest.mark.parametrize("states", [None, "alternate"])
@pytest.mark.parametrize("count", [0, 1, len(AWKWARD)])
def test_sarif_results_read_back_as_their_findings(states, count):
    findings = [finding(i, AWKWARD[i], suppressed=i == 2) for i in range(count)]
    report = Report(findings=findings,
                    states=None if states is None else [("new", "unchanged")[i % 2] for i in range(count)],
                    rules=[], files_scanned=3, lines_scanned=9, duration_ms=1.23456,
                    baseline_path='base "line".json', base="/work")
    written = layered(log(report), depth=4)
    results = json.loads(written)["runs"][0]["results"]
    assert len(results) == count
    for i, (f, result) in enumerate(zip(findings, results)):
        state = None if states is None else ("new", "unchanged")[i % 2]
        suppressions = ([{"kind": "inSource", "justification": "inline 'zelvar: ignore' marker"}]
                        if f.suppressed else [])
        if state == "unchanged":
            suppressions.append({"kind": "external", "justification": 'in baseline base "line".json'})
        expected = {
            "ruleId": f.rule_ids[0], "level": "error", "message": {"text": f.message},
            "locations": [{"physicalLocation": {
                "artifactLocation": {"uri": artifact_uri(os.path.relpath(f.file, "/work")),
                                     "uriBaseId": "SRCROOT"},
                "region": {"startLine": f.line, "snippet": {"text": f.line_content}}}}],
            "partialFingerprints": {FINGERPRINT_KEY: f.fingerprint},
            "properties": {"ruleIds": f.rule_ids, "category": f.category, "severity": f.severity,
                           "confidence": f.confidence, "references": f.references},
            "rank": {"high": 90.0, "medium": 60.0, "low": 30.0}[f.confidence],
            **({} if state is None else {"baselineState": state}),
            **({"suppressions": suppressions} if suppressions else {}),
        }
        assert result == expected
        assert list(result) == list(expected)  # keys in the documented order
    # One result per line.
    assert sum(line.lstrip().startswith('{"ruleId"') for line in written.split("\n")) == count


@pytest.mark.parametrize("value, depth, expected", [
    ({}, 2, "{}\n"),
    ({"a": []}, 2, '{\n  "a": []\n}\n'),
    ({"a": [1, {"b": 2}]}, 2, '{\n  "a": [\n    1,\n    {"b": 2}\n  ]\n}\n'),
    ([{"x": "é"}], 0, '[{"x": "é"}]\n'),
])
def test_layered_indents_the_outer_levels_only(value, depth, expected):
    assert layered(value, depth) == expected
    assert json.loads(layered(value, depth)) == value


@pytest.mark.parametrize("count", [0, 1, len(AWKWARD)])
def test_the_baseline_text_is_what_json_indents(count):
    entries = [Entry(fingerprint=f"{i:064x}", file=f"src/{content}.py",
                     rule_ids=(("SEC-001", 'ACME-"1"')[: i % 3]), message=f"message {content}")
               for i, content in enumerate(AWKWARD[:count])]
    document = {FORMAT_KEY: FORMAT_VERSION, "findings": [entry.as_json() for entry in entries]}
    assert document_text(entries) == json.dumps(document, indent=2, ensure_ascii=False) + "\n"


URI_PATHS = ["src/app.py", "a b/#c?.py", "dir/ünï/😀.py", "~user/-_.~", "100%/x", "", "/", "a//b/./c"]


@pytest.mark.parametrize("path", URI_PATHS)
def test_uris_are_written_as_the_standard_library_writes_them(path):
    import pathlib
    import urllib.parse

    from zelvar.formats.sarif_report import directory_uri

    assert artifact_uri(path) == urllib.parse.quote(path, safe="/-._~")
    folder = "/work/" + path
    expected = pathlib.Path(folder).as_uri()
    assert directory_uri(folder) == (expected if expected.endswith("/") else expected + "/")


@pytest.mark.parametrize("folder", ["/", "//", "///x", "//host/share/", "/a/./b//", "/bytes\udcff/x"])
def test_directory_uris_of_awkward_folders(folder):
    import pathlib

    from zelvar.formats.sarif_report import directory_uri

    expected = pathlib.Path(folder).as_uri()
    assert directory_uri(folder) == (expected if expected.endswith("/") else expected + "/")
    with pytest.raises(ValueError):
        directory_uri("relative/folder")


JSON_VALUES = ["a\u00e9\n\"\\", "", 0, -7, 2**70, 1.5, -0.0, 1e300, float("nan"), float("inf"), None,
               True, [], {}, [1, "x", {"k": [None, False]}], (1, 2), {1: "int key", True: 2, None: 3, 2.5: 4}]


def test_values_are_encoded_as_the_json_module_encodes_them():
    from zelvar.formats.json_text import encode

    encoder = json.JSONEncoder(ensure_ascii=False)
    for value in JSON_VALUES:
        assert encode(value) == encoder.encode(value), value
    for bad in [{(1, 2): 3}, object(), [set()]]:
        with pytest.raises(TypeError):
            encode(bad)
    looped: list[object] = []
    looped.append(looped)
    with pytest.raises(ValueError, match="Circular"):
        encode(looped)
    # A failed value leaves nothing behind that the next one trips over.
    shared = [1]
    with pytest.raises(TypeError):
        encode([shared, object()])
    assert encode([shared, shared]) == "[[1], [1]]"


def test_reports_start_without_the_json_and_re_modules():
    import subprocess
    import sys

    code = ("import sys; import zelvar.formats.json_text, zelvar.formats.sarif_report; "
            "print(sorted({'json', 're', 'urllib.parse', 'pathlib'} & set(sys.modules)))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


def _python_written(report: Report, monkeypatch) -> str:
    """The text the Python writer makes, with the native writer declining."""
    from zelvar import _native

    with monkeypatch.context() as patch:
        patch.setattr(_native, "json_findings", lambda *args: None)
        return text(report)


@pytest.mark.parametrize("states", [None, "alternate"])
@pytest.mark.parametrize("count", [0, 1, len(AWKWARD)])
def test_the_native_writer_writes_what_the_python_writer_writes(states, count, monkeypatch):
    findings = [finding(i, AWKWARD[i] + "\x7f\x1f\b", suppressed=i == 2) for i in range(count)]
    report = Report(findings=findings,
                    states=None if states is None else [("new", "unchanged")[i % 2] for i in range(count)],
                    rules=[], files_scanned=3, lines_scanned=9, duration_ms=1.23456)
    from zelvar import _native

    assert _native.json_findings(findings, report.states, ",\n    ") is not None
    assert text(report) == _python_written(report, monkeypatch)


def test_escapes_at_every_place_of_a_long_text(monkeypatch):
    # The native writer looks at eight bytes at a time for characters to
    # escape: each one, at each place within and across those words.
    specials = ['"', "\\", "\x00", "\x1f", "\n", "\x7f", "é", "😀"]
    contents = [("a" * k) + c + ("b" * (k % 5)) + c for c in specials for k in range(18)]
    findings = [finding(i, content) for i, content in enumerate(contents)]
    report = Report(findings=findings, states=None, rules=[], files_scanned=1, lines_scanned=1, duration_ms=0)
    assert text(report) == _python_written(report, monkeypatch)


@pytest.mark.parametrize("field, value", [
    ("file", "lone \udcff surrogate"), ("line", True), ("line", 3.0), ("rule_ids", {"SEC-001"}),
    ("references", ["ok", 7]), ("message", None), ("fingerprint", b"bytes"),
])
def test_records_the_native_writer_cannot_write_are_left_to_python(field, value, monkeypatch):
    from zelvar import _native

    odd = finding(1, "x")
    setattr(odd, field, value)
    findings = [finding(0, "plain"), odd]
    assert _native.json_findings(findings, None, ",\n    ") is None
    report = Report(findings=findings, states=None, rules=[], files_scanned=1, lines_scanned=1,
                    duration_ms=0.0)
    try:
        expected = _python_written(report, monkeypatch)
    except (TypeError, UnicodeEncodeError) as error:
        with pytest.raises(type(error)):
            text(report)
    else:
        assert text(report) == expected


def test_the_native_writer_refuses_mismatched_states_and_passes_errors_on():
    from zelvar import _native

    with pytest.raises(ValueError, match="one baseline state per finding"):
        _native.json_findings([finding(0, "a")], [], ",\n")

    class Failing:
        @property
        def file(self) -> str:
            raise KeyError("no file")

    with pytest.raises(KeyError):
        _native.json_findings([Failing()], None, ",\n")


def _sarif_python_written(report: Report, monkeypatch) -> str:
    from zelvar import _native

    with monkeypatch.context() as patch:
        patch.setattr(_native, "sarif_results", lambda *args: None)
        return layered(log(report), depth=4)


@pytest.mark.parametrize("states", [None, "alternate", "all unchanged"])
def test_the_native_sarif_writer_writes_what_the_python_writer_writes(states, monkeypatch):
    from zelvar import Rule

    common = {"help": "h", "source": "s", "applies_to": ("scan",), "enabled": True}
    rules = [Rule(id="SEC-001", name="a", category="secret", severity="high", message="m",
                  references=("OWASP-LLM01",), **common),
             Rule(id="SEC-001", name="b", category="secret", severity="low", message="m2",
                  references=("OWASP-LLM02",), **common)]
    findings = [finding(i, AWKWARD[i % len(AWKWARD)] + "\x1f", suppressed=i % 4 == 2) for i in range(20)]
    for i, f in enumerate(findings):
        f.rules = [rules[i % 2]] if i % 3 else []  # the same ids, other rules: other parts
        f.file = f"src/{'ü' if i % 5 == 0 else 'a'} {i % 3}.py"
    state_list = {None: None, "alternate": [("new", "unchanged")[i % 2] for i in range(20)],
                  "all unchanged": ["unchanged"] * 20}[states]
    report = Report(findings=findings, states=state_list, rules=rules, files_scanned=3, lines_scanned=9,
                    duration_ms=1.5, baseline_path='base "line".json', base="/work")
    from zelvar import _native

    assert _native.sarif_results(findings, state_list, ",\n", lambda f: ("", ""), lambda f: "", "", "",
                                 "") is not None
    assert layered(log(report), depth=4) == _sarif_python_written(report, monkeypatch)


@pytest.mark.parametrize("field, value", [
    ("file", "lone \udcff surrogate"), ("line", True), ("rule_ids", {"SEC-001"}), ("references", ["ok", 7]),
    ("severity", None), ("rules", "not a list"),
])
def test_sarif_records_the_native_writer_cannot_write_are_left_to_python(field, value, monkeypatch):
    from zelvar import _native

    odd = finding(1, "x")
    setattr(odd, field, value)
    findings = [finding(0, "plain"), odd]
    assert _native.sarif_results(findings, None, ",\n", lambda f: ("", ""), lambda f: "", "", "",
                                 "") is None
    report = Report(findings=findings, states=None, rules=[], files_scanned=1, lines_scanned=1,
                    duration_ms=0.0, base="/work")
    try:
        expected = _sarif_python_written(report, monkeypatch)
    except (TypeError, UnicodeEncodeError) as error:
        with pytest.raises(type(error)):
            layered(log(report), depth=4)
    else:
        assert layered(log(report), depth=4) == expected


def test_the_native_sarif_writer_asks_once_per_set_of_rules_and_per_file_and_passes_errors_on():
    from zelvar import _native

    findings = [finding(i, "x") for i in range(6)]
    for i, f in enumerate(findings):
        f.file = f"f{i % 2}.py"
        f.rule_ids = ["SEC-001"] if i < 3 else ["SEC-001", "ACME-1"]
        f.confidence = "medium"  # parts are shared by findings of equal rules and confidence
    asked: list[object] = []

    def parts(f):
        asked.append(tuple(f.rule_ids))
        return ("H", "T")

    files: list[str] = []
    written = _native.sarif_results(findings, None, "|", parts, lambda name: files.append(name) or "U", "", "",
                                    "F")
    assert asked == [("SEC-001",), ("SEC-001", "ACME-1")] and files == ["f0.py", "f1.py"]
    assert "".join(written).count("|HU") == 6
    findings[5].confidence = "low"  # its rank and properties differ
    asked.clear()
    _native.sarif_results(findings, None, "|", parts, lambda name: "U", "", "", "F")
    assert asked == [("SEC-001",), ("SEC-001", "ACME-1"), ("SEC-001", "ACME-1")]

    def failing(f):
        raise KeyError("no parts")

    with pytest.raises(KeyError):
        _native.sarif_results(findings, None, "|", failing, lambda name: "U", "", "", "F")
    with pytest.raises(ValueError, match="one baseline state per finding"):
        _native.sarif_results(findings, ["new"], "|", parts, lambda name: "U", "", "", "F")
