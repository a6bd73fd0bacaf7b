"""The confidence of findings: what rules declare, test files ranked lower,
and the minimum confidence that every format shows and the exit status
follows."""

from __future__ import annotations

import json
import re
from pathlib import Path

import pytest

import zelvar
from cli_support import assert_clean_failure, run_zelvar
from key_shapes import fill
from scanner_support import make_tree, rule_file

SHELL = "subprocess.run(cmd)\n"  # SEC-007: medium
LLM_CALL = "client.chat.completions.create(model=m)\n"  # ALN-001: low, an inventory row


@pytest.fixture
def tree(in_tmp: Path) -> Path:
    make_tree(in_tmp, {
        # A GitHub token (high), a shell call (medium), a model call (low).
        "app/agent.py": f'TOKEN = "{fill("ghp_{alnum:30}{crc32b62}")}"\n' + SHELL + LLM_CALL,
        "tests/test_agent.py": SHELL,  # medium, one step lower in a test file
    })
    return in_tmp


EVERY = {("app/agent.py", 1), ("app/agent.py", 2), ("app/agent.py", 3), ("tests/test_agent.py", 1)}


def shown(fmt: str, stdout: str) -> set[tuple[str, int]]:
    """(file, line) of each finding a report of `fmt` shows."""
    if fmt == "json":
        return {(f["file"], f["line"]) for f in json.loads(stdout)["findings"]}
    if fmt == "sarif":
        return {(r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                 r["locations"][0]["physicalLocation"]["region"]["startLine"])
                for r in json.loads(stdout)["runs"][0]["results"]}
    if fmt == "github":
        return {(m[1], int(m[2])) for m in re.finditer(r"^::\w+ file=([^,]+),line=(\d+)", stdout, re.M)}
    found, file = set(), ""
    for line in stdout.splitlines():
        number = re.match(r"\s+(\d+)  ", line)
        if number:
            found.add((file, int(number[1])))
        elif line and not line.startswith(" "):
            file = line
    return found


@pytest.mark.parametrize("fmt", ["text", "json", "sarif", "github"])
@pytest.mark.parametrize("options, expected", [
    ([], {("app/agent.py", 1), ("app/agent.py", 2)}),  # default: high and medium
    (["--min-confidence", "medium"], {("app/agent.py", 1), ("app/agent.py", 2)}),
    (["--min-confidence", "HIGH"], {("app/agent.py", 1)}),
    (["--min-confidence", "low"], EVERY),
    (["--min-confidence", "low", "--no-test-demotion"], EVERY),
    (["--no-test-demotion"], {("app/agent.py", 1), ("app/agent.py", 2), ("tests/test_agent.py", 1)}),
])
def test_every_format_shows_the_findings_at_the_minimum_confidence(tree, fmt, options, expected):
    proc = run_zelvar("scan", ".", "--format", fmt, *options, cwd=tree)
    assert proc.returncode == 1, proc.stderr
    assert shown(fmt, proc.stdout) == expected


@pytest.mark.parametrize("files, options, status, shows", [
    ({"a.py": LLM_CALL}, [], 0, False),  # only low findings: nothing shown, nothing fails
    ({"a.py": LLM_CALL}, ["--min-confidence", "low"], 1, True),
    ({"a.py": LLM_CALL}, ["--min-confidence", "low", "--fail-on", "critical"], 0, True),  # severity gates too
    ({"tests/t.py": SHELL}, [], 0, False),  # medium, demoted in a test
    ({"tests/t.py": SHELL}, ["--no-test-demotion"], 1, True),
    ({"a.py": SHELL}, ["--fail-on", "high"], 1, True),  # a high-severity finding of medium confidence
    ({"a.py": SHELL}, ["--fail-on", "high", "--min-confidence", "high"], 0, False),
    ({"zelvar.toml": 'min-confidence = "low"\n', "a.py": LLM_CALL}, [], 1, True),
    ({"zelvar.toml": 'min-confidence = "low"\n', "a.py": LLM_CALL}, ["--min-confidence", "medium"], 0, False),
    ({"zelvar.toml": "test-paths = []\n", "tests/t.py": SHELL}, [], 1, True),
    ({"zelvar.toml": 'test-paths = ["qa/"]\n', "qa/t.py": SHELL}, [], 0, False),
    ({"zelvar.toml": 'test-paths = ["qa/"]\n', "tests/t.py": SHELL}, [], 1, True),
])
@pytest.mark.parametrize("fmt", ["text", "json"])
def test_the_exit_status_follows_what_is_shown(in_tmp, files, options, status, shows, fmt):
    make_tree(in_tmp, files)
    proc = run_zelvar("scan", ".", "--format", fmt, *options, cwd=in_tmp)
    assert proc.returncode == status, proc.stdout + proc.stderr
    assert bool(shown(fmt, proc.stdout)) == shows


def test_the_text_summary_counts_what_the_minimum_leaves_out(tree):
    proc = run_zelvar("scan", ".", cwd=tree)
    assert proc.stdout.rstrip().endswith(
        ": 2 findings, 2 below medium confidence (--min-confidence low shows them)")
    every = run_zelvar("scan", ".", "--min-confidence", "low", cwd=tree)
    assert every.stdout.rstrip().endswith(": 4 findings")


def test_confidence_stands_beside_severity_in_every_format(tree):
    """JSON and SARIF name it; the text shows it after the severity; a
    GitHub annotation's title names both."""
    report = json.loads(run_zelvar("scan", ".", "--json", "--min-confidence", "low", cwd=tree).stdout)
    confidence = {(f["file"], f["line"]): f["confidence"] for f in report["findings"]}
    assert confidence == {("app/agent.py", 1): "high", ("app/agent.py", 2): "medium",
                          ("app/agent.py", 3): "low", ("tests/test_agent.py", 1): "low"}
    assert all(list(f)[4:6] == ["severity", "confidence"] for f in report["findings"])

    log = json.loads(run_zelvar("scan", ".", "--format", "sarif", "--min-confidence", "low", cwd=tree).stdout)
    results = {(r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                r["locations"][0]["physicalLocation"]["region"]["startLine"]):
               (r["properties"]["confidence"], r["rank"]) for r in log["runs"][0]["results"]}
    assert results == {("app/agent.py", 1): ("high", 90.0), ("app/agent.py", 2): ("medium", 60.0),
                       ("app/agent.py", 3): ("low", 30.0), ("tests/test_agent.py", 1): ("low", 30.0)}

    text = run_zelvar("scan", ".", "--format", "text", cwd=tree).stdout
    assert re.search(r"^\s+2  high\s+medium  SEC-007\b", text, re.M), text
    github = run_zelvar("scan", ".", "--format", "github", cwd=tree).stdout
    assert "line=2,title=zelvar SEC-007 (high%2C medium confidence)::" in github


def test_rows_and_records_agree(tree):
    """The command line writes JSON from native rows, text from records:
    both give every finding the same confidence (the syntax layer on and off)."""
    ruleset = zelvar.RuleSet.load(cache_dir=False)
    for syntax in (True, False):
        scanner = zelvar.Scanner(ruleset, syntax=syntax)
        records = scanner.scan(str(tree)).findings
        rows = scanner._scan_rows(str(tree)).findings
        assert [(f.file, f.line, f.confidence) for f in records] \
            == [(f.file, f.line, f.confidence) for f in rows.records()]
        assert {f.confidence for f in records} == {"high", "medium", "low"}


def test_a_call_anchored_anew_by_the_syntax_has_the_confidence_of_its_rules(in_tmp):
    """The syntax layer files shell=True on the next line under the call's
    first line, as a new finding: it is not of the file's first finding's
    confidence (the low model call) but of its own rules'."""
    make_tree(in_tmp, {"a.py": LLM_CALL + "subprocess.run(\n    cmd, shell=True)\n"})
    ruleset = zelvar.RuleSet.load(cache_dir=False)
    found = {(f.line, tuple(f.rule_ids)): f.confidence for f in zelvar.Scanner(ruleset).scan(str(in_tmp)).findings}
    assert found == {(1, ("ALN-001",)): "low", (2, ("SEC-007", "ZA-002")): "medium"}


# ---- what rules declare -------------------------------------------------------


@pytest.mark.parametrize("declared, confidence", [
    ("confidence: high", "high"), ("confidence: Low", "low"), ("confidence: medium", "medium"),
    ("", "medium"),  # undeclared
])
@pytest.mark.parametrize("syntax", [True, False])
def test_a_rule_declares_its_confidence(in_tmp, declared, confidence, syntax):
    make_tree(in_tmp, {
        "rules/acme.zelvar": rule_file("id: ACME-1\nname: Forbidden\nseverity: high\n"
                                       f"runtime_pattern: 'forbidden_call\\('\n{declared}"),
        "src/a.py": "forbidden_call(x)\n",
    })
    ruleset = zelvar.RuleSet.load([in_tmp / "rules"], packs=False, cache_dir=False)
    [rule] = [r for r in ruleset.rules if r.id == "ACME-1"]
    assert rule.confidence == confidence
    [finding] = zelvar.Scanner(ruleset, syntax=syntax).scan(str(in_tmp / "src")).findings
    assert finding.confidence == confidence
    assert finding.to_json()["confidence"] == confidence


@pytest.mark.parametrize("declared, reason", [
    ("confidence: sure", "'confidence' takes high, medium or low, not 'sure'"),
    ("confidence: [high]", "'confidence' must be a text"),
    ("confidence: {level: high}", "'confidence' must be a text"),
])
def test_a_wrong_confidence_is_a_clear_error(in_tmp, declared, reason):
    make_tree(in_tmp, {"rules/acme.zelvar": rule_file(
        "id: ACME-1\nname: Forbidden\nseverity: high\nmessage: Forbidden call\n"
        f"runtime_pattern: 'forbidden_call\\('\n{declared}")})
    with pytest.raises(zelvar.RuleError) as caught:
        zelvar.RuleSet.load([in_tmp / "rules"], packs=False, cache_dir=False)
    assert f"acme.zelvar:9: error: rule ACME-1: {reason}" in str(caught.value)
    check = run_zelvar("rules", "--check", "rules", cwd=in_tmp)
    assert check.returncode == 2 and reason in check.stdout
    assert_clean_failure(run_zelvar("scan", ".", "--rules", "rules", cwd=in_tmp), reason)


def test_the_shipped_rules_rate_their_findings():
    rules = {r.id: r.confidence for r in zelvar.RuleSet.load(cache_dir=False).rules}
    assert rules["ZS-001"] == rules["ZS-030"] == "high"  # a provider's prefix
    assert rules["ZS-006"] == "medium"  # a value next to a provider's name
    assert rules["ALN-001"] == "low"  # every model call
    builtin = {(r.id, r.references): r.confidence for r in zelvar.RuleSet.load(cache_dir=False).rules
               if r.builtin_row is not None}
    assert builtin[("SEC-002", ("OWASP-LLM03",))] == "low"  # every vector-store write
    assert builtin[("SEC-007", ("OWASP-LLM07",))] == "medium"


# ---- test files ---------------------------------------------------------------


@pytest.mark.parametrize("path, demoted", [
    ("tests/a.py", True), ("pkg/test/a.py", True), ("web/__tests__/a.js", True),
    ("test_a.py", True), ("pkg/a_test.py", True), ("pkg/conftest.py", True),
    ("web/a.spec.ts", True), ("web/a.test.js", True), ("web/a.test.tsx", True),
    ("latest/a.py", False), ("attest/a.py", False), ("pkg/contest.py", False),
    ("testing_tools.py", False), ("pkg/a.py", False), ("web/spec.ts", False),
])
@pytest.mark.parametrize("syntax", [True, False])
def test_findings_in_test_files_rank_one_step_lower(in_tmp, path, demoted, syntax):
    make_tree(in_tmp, {
        "rules/acme.zelvar": rule_file("id: ACME-1\nname: Forbidden\nseverity: high\nconfidence: high\n"
                                       "runtime_pattern: 'forbidden_call\\('"),
        f"src/{path}": "forbidden_call(x)\n",
    })
    ruleset = zelvar.RuleSet.load([in_tmp / "rules"], packs=False, cache_dir=False)
    scanner = zelvar.Scanner(ruleset, syntax=syntax, include=["*"])
    [finding] = scanner.scan(str(in_tmp / "src")).findings
    assert finding.confidence == ("medium" if demoted else "high")
    [row] = scanner._scan_rows(str(in_tmp / "src")).findings.records()
    assert row.confidence == finding.confidence
    # No demotion asked: as elsewhere.
    [kept] = zelvar.Scanner(ruleset, syntax=syntax, include=["*"], test_paths=()).scan(
        str(in_tmp / "src")).findings
    assert kept.confidence == "high"


@pytest.mark.parametrize("paths", [["."], ["tests/t.py", "app/a.py"], ["--", "./tests/t.py", "app/a.py"],
                                   ["tests"]])
def test_a_named_test_file_ranks_as_in_a_scan_of_its_tree(in_tmp, paths):
    """A pre-commit hook names the files; a scan of `tests` walks below it:
    the test file ranks as a scan of the whole tree ranks it."""
    make_tree(in_tmp, {"tests/t.py": SHELL, "app/a.py": SHELL})
    report = json.loads(run_zelvar("scan", "--json", "--min-confidence", "low", *paths, cwd=in_tmp).stdout)
    ranked = {f["file"].removeprefix("./"): f["confidence"] for f in report["findings"]}
    assert ranked["tests/t.py"] == "low"
    assert ranked.get("app/a.py", "medium") == "medium"


# ---- configuration and baselines ------------------------------------------------


@pytest.mark.parametrize("config, reason", [
    ('min-confidence = "certain"', "min-confidence must be one of low, medium, high"),
    ("test-paths = \"tests/\"", "test-paths must be a list of glob strings"),
])
def test_a_wrong_configuration_value_stops_the_scan(in_tmp, config, reason):
    make_tree(in_tmp, {"zelvar.toml": config + "\n", "a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", ".", cwd=in_tmp), reason)


def test_the_command_line_refuses_an_unknown_confidence(in_tmp):
    make_tree(in_tmp, {"a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", ".", "--min-confidence", "sure", cwd=in_tmp),
                         "--min-confidence")


def test_a_baseline_holds_every_finding_whatever_is_shown(tree):
    """Confidence decides what is shown, not what a baseline accepts: every
    finding is written, none is reported gone for being hidden, and the
    fingerprints do not depend on the confidence."""
    written = run_zelvar("scan", ".", "--write-baseline", "base.json", cwd=tree)
    assert written.returncode == 0 and "wrote 4 baseline entries" in written.stderr
    default = run_zelvar("scan", ".", "--baseline", "base.json", cwd=tree)
    assert default.returncode == 0 and "no longer occur" not in default.stderr, default.stderr
    every = json.loads(run_zelvar("scan", ".", "--baseline", "base.json", "--min-confidence", "low",
                                  "--show-baselined", "--json", cwd=tree).stdout)
    assert {f["baseline_state"] for f in every["findings"]} == {"unchanged"}
    assert every["summary"]["baselined"] == 4
    entries = {e["fingerprint"] for e in json.loads((tree / "base.json").read_text())["findings"]}
    undemoted = json.loads(run_zelvar("scan", ".", "--json", "--min-confidence", "low",
                                      "--no-test-demotion", cwd=tree).stdout)
    assert {f["fingerprint"] for f in undemoted["findings"]} == entries
    line = undemoted["findings"][1]
    assert line["fingerprint"] == zelvar._native.fingerprint(
        "app/agent.py", ",".join(line["rule_ids"]), line["line_content"], 1)
