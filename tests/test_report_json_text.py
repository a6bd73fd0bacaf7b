"""The JSON report is written as text from each finding's fields; it must
read back as exactly the document built from them, whatever the fields hold."""
from __future__ import annotations

import json

import pytest

from zelvar import Finding
from zelvar.formats.json_report import document, text
from zelvar.formats.json_text import layered
from zelvar.formats.report import Report

AWKWARD = ['plain', 'quote " and backslash \\', "tab\tand\x01control", "non-ASCII é ✓ 😀",
           "lone surrogate-free \u2028 line separator", "</script>", ""]


def finding(i: int, content: str, suppressed: bool = False) -> Finding:
    ids = ["SEC-001"] if i % 2 else ["SEC-001", "ACME-\"1\""]
    return Finding(file=f"src/{content or 'empty'}.py", line=i + 1, rule_ids=ids, category="secret",
                   severity="high", message=f"message {content}", references=["OWASP-LLM01", content],
                   line_content=content, fingerprint=f"{i:064x}", suppressed=suppressed)


@pytest.mark.parametrize("states", [None, "alternate"])
@pytest.mark.parametrize("count", [0, 1, len(AWKWARD)])
def test_text_reads_back_as_the_document(states, count):
    findings = [finding(i, AWKWARD[i], suppressed=i == 2) for i in range(count)]
    report = Report(findings=findings,
                    states=None if states is None else [("new", "unchanged")[i % 2] for i in range(count)],
                    rules=[], files_scanned=3, lines_scanned=9, duration_ms=1.23456)
    written = text(report)
    assert json.loads(written) == document(report)
    # One line per finding (U+2028 stays inside its line: only "\n" ends one).
    assert written.count("\n") + 1 == 19 + (count + 1 if count else 0)


@pytest.mark.parametrize("value, depth, expected", [
    ({}, 2, "{}"),
    ({"a": []}, 2, '{\n  "a": []\n}'),
    ({"a": [1, {"b": 2}]}, 2, '{\n  "a": [\n    1,\n    {"b": 2}\n  ]\n}'),
    ([{"x": "é"}], 0, '[{"x": "é"}]'),
])
def test_layered_indents_the_outer_levels_only(value, depth, expected):
    assert layered(value, depth) == expected
    assert json.loads(layered(value, depth)) == value
