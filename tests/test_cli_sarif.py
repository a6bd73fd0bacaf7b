"""SARIF 2.1.0 output: valid against the official schema, one result per
engine finding, stable fingerprints, suppressions, paths relative to the
scanned root."""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import urllib.parse
from pathlib import Path
from typing import Any

import jsonschema
import pytest

from cli_support import EXAMPLE_PROJECT, SARIF_SCHEMA, engine_in, run_zelvar
from key_shapes import fill
from zelvar.report import ReportedFinding, ScanReport
from zelvar.formats.sarif_report import FINGERPRINT_KEY as SARIF_FINGERPRINT
from zelvar.sarif import FINGERPRINT_KEY, sarif_log
from zelvar.scan_rules import SCAN_RULES, primary_rule
from zelvar.suppression import suppression_for


@pytest.fixture(scope="module")
def validator() -> jsonschema.protocols.Validator:
    schema = json.loads(SARIF_SCHEMA.read_text(encoding="utf-8"))
    cls = jsonschema.validators.validator_for(schema)
    return cls(schema, format_checker=cls.FORMAT_CHECKER)


def assert_valid(validator: Any, log: dict[str, Any]) -> None:
    errors = sorted(validator.iter_errors(log), key=lambda e: list(e.path))
    assert not errors, "\n".join(f"{list(e.path)}: {e.message}" for e in errors[:5])


def finding(rows: list[int], line: int = 1, file: str = "src/app.py",
            content: str = "x") -> dict[str, Any]:
    """A finding shaped as the engine builds it for the given matched rows."""
    ids: list[str] = []
    refs: list[str] = []
    for index in rows:
        rule = SCAN_RULES[index]
        if rule.rule_id not in ids:
            ids.append(rule.rule_id)
        if rule.statutory_reference not in refs:
            refs.append(rule.statutory_reference)
    return {"file": file, "line": line, "line_content": content,
            "name": SCAN_RULES[rows[-1]].title, "aggregated_rule_ids": ", ".join(ids),
            "statutory_references": ", ".join(refs), "severity": "error"}


def report_of(findings: list[dict[str, Any]], base: str = "/work/project") -> ScanReport:
    report = ScanReport(paths=[base], base=base, files=3, lines=40, latency_microsec=120)
    for f in findings:
        report.findings.append(ReportedFinding(
            finding=f, rule=primary_rule(f), relative_path=f["file"],
            suppression=suppression_for(f)))
    return report


# ---- the writer on findings shaped like the engine's -----------------------


def test_every_row_is_a_rule_with_its_references(validator):
    log = sarif_log(report_of([]), "6.0.0")
    assert_valid(validator, log)
    rules = log["runs"][0]["tool"]["driver"]["rules"]
    assert [r["id"] for r in rules] == [
        "AGT-001/EU-ART52", "RBI-007/EU-ART12", "AGT-001/EU-ART14", "SEC-001/OWASP-LLM01",
        "SEC-002/OWASP-LLM06", "SEC-007/OWASP-LLM07", "ALN-001/OWASP-LLM09",
        "SEC-002/OWASP-LLM03"]
    assert [r["shortDescription"]["text"] for r in rules] == [r.title for r in SCAN_RULES]
    assert rules[0]["properties"]["tags"] == ["compliance", "eu-ai-act", "EU-ART52"]
    assert rules[5]["properties"]["tags"] == ["security", "owasp-llm-top-10", "OWASP-LLM07"]
    assert all(r["properties"]["zelvarRuleId"] == s.rule_id for r, s in zip(rules, SCAN_RULES))
    assert log["runs"][0]["results"] == []


@pytest.mark.parametrize("rows, rule_id, rule_ids, references", [
    ([0], "AGT-001/EU-ART52", ["AGT-001"], ["EU-ART52"]),
    ([0, 2], "AGT-001/EU-ART14", ["AGT-001"], ["EU-ART52", "EU-ART14"]),
    ([4, 7], "SEC-002/OWASP-LLM03", ["SEC-002"], ["OWASP-LLM06", "OWASP-LLM03"]),
    ([3, 5], "SEC-007/OWASP-LLM07", ["SEC-001", "SEC-007"], ["OWASP-LLM01", "OWASP-LLM07"]),
    ([1, 3, 6], "ALN-001/OWASP-LLM09", ["RBI-007", "SEC-001", "ALN-001"],
     ["EU-ART12", "OWASP-LLM01", "OWASP-LLM09"]),
])
def test_a_line_is_one_result_under_its_highest_row(validator, rows, rule_id, rule_ids,
                                                    references):
    log = sarif_log(report_of([finding(rows)]), "6.0.0")
    assert_valid(validator, log)
    [result] = log["runs"][0]["results"]
    rules = log["runs"][0]["tool"]["driver"]["rules"]
    assert result["ruleId"] == rule_id == rules[result["ruleIndex"]]["id"]
    assert result["level"] == "error"
    assert result["properties"]["zelvarRuleIds"] == rule_ids
    assert result["properties"]["statutoryReferences"] == references
    assert result["properties"]["matchedRules"] == [SCAN_RULES[i].report_id for i in rows]


def test_uris_are_relative_and_encoded(validator):
    odd = finding([5], file="dir with space/naïve#1.py")
    log = sarif_log(report_of([odd]), "6.0.0")
    assert_valid(validator, log)
    run = log["runs"][0]
    location = run["results"][0]["locations"][0]["physicalLocation"]
    assert location["artifactLocation"] == {"uri": "dir%20with%20space/na%C3%AFve%231.py",
                                            "uriBaseId": "SRCROOT"}
    assert urllib.parse.unquote(location["artifactLocation"]["uri"]) == odd["file"]
    assert run["originalUriBaseIds"]["SRCROOT"]["uri"] == "file:///work/project/"


def test_equal_lines_get_distinct_fingerprints(validator):
    same = [finding([5], line=n, content='subprocess.run(cmd)') for n in (3, 9)]
    log = sarif_log(report_of(same), "6.0.0")
    prints = [r["partialFingerprints"][FINGERPRINT_KEY] for r in log["runs"][0]["results"]]
    assert len(set(prints)) == 2


def test_a_rule_row_the_table_does_not_know_is_still_reported(validator):
    future = {**finding([5]), "name": "Some Future Gate",
              "aggregated_rule_ids": "NEW-001", "statutory_references": "NEW-REF"}
    log = sarif_log(report_of([future]), "6.0.0")
    assert_valid(validator, log)
    run = log["runs"][0]
    assert run["results"][0]["ruleId"] == "NEW-001/NEW-REF"
    assert run["tool"]["driver"]["rules"][run["results"][0]["ruleIndex"]]["id"] == "NEW-001/NEW-REF"


# ---- the command on the example project -------------------------------------


def scan_sarif(root: Path | str, cwd: Path | str | None = None, *options: str) -> dict[str, Any]:
    proc = run_zelvar("scan", str(root), "--format", "sarif", *options, cwd=cwd)
    assert proc.returncode == 1, proc.stderr
    log: dict[str, Any] = json.loads(proc.stdout)
    return log


def test_example_project_sarif_matches_the_json_one_for_one(validator, tmp_path):
    # Every confidence, the inventory rows (low) among them.
    log = scan_sarif(EXAMPLE_PROJECT, None, "--min-confidence", "low")
    assert_valid(validator, log)
    [run] = log["runs"]
    assert run["tool"]["driver"]["name"] == "zelvar"
    assert run["tool"]["driver"]["version"] == "6.0.0"

    expected = json.loads(run_zelvar("scan", str(EXAMPLE_PROJECT), "--json", "--min-confidence", "low").stdout)
    results = run["results"]
    assert len(results) == len(expected["findings"]) > 0
    rules = run["tool"]["driver"]["rules"]
    for result, f in zip(results, expected["findings"]):
        location = result["locations"][0]["physicalLocation"]
        relative = os.path.relpath(f["file"], EXAMPLE_PROJECT).replace(os.sep, "/")
        assert urllib.parse.unquote(location["artifactLocation"]["uri"]) == relative
        assert location["region"]["startLine"] == f["line"]
        assert location["region"]["snippet"]["text"] == f["line_content"]
        descriptor = rules[result["ruleIndex"]]
        assert descriptor["id"] == result["ruleId"]
        assert descriptor["properties"]["zelvarRuleId"] in f["rule_ids"]
        assert descriptor["fullDescription"]["text"] == f["message"]  # named after it
        assert result["message"]["text"] == f["message"]
        assert result["properties"]["ruleIds"] == f["rule_ids"]
        assert result["properties"]["confidence"] == f["confidence"]
        assert result["rank"] == {"high": 90.0, "medium": 60.0, "low": 30.0}[f["confidence"]]
        assert result["partialFingerprints"][SARIF_FINGERPRINT] == f["fingerprint"]
        assert ("suppressions" in result) == f["suppressed"]
        assert "baselineState" not in result  # no baseline, no state
    assert run["properties"]["filesScanned"] == expected["summary"]["files_scanned"]
    # Built-in rows that share a rule id are told apart by their statute.
    assert len({r["id"] for r in rules}) == len(rules)
    assert {"SEC-002/OWASP-LLM06", "SEC-002/OWASP-LLM03"} <= {r["id"] for r in rules}
    assert "SEC-002/OWASP-LLM03" in {r["ruleId"] for r in results}  # the vector-store write
    # (The example's keys are placeholders, which the product confirms away.)
    kinds = {r["ruleId"] for r in results if r["ruleId"].startswith("SEC-002")}
    assert kinds == {"SEC-002/OWASP-LLM03"}
    suppressed = [r for r in results if "suppressions" in r]
    assert len(suppressed) == 1
    assert suppressed[0]["suppressions"][0]["kind"] == "inSource"


def test_fingerprints_are_stable_across_runs_and_edits_above(tmp_path):
    project = tmp_path / "project"
    shutil.copytree(EXAMPLE_PROJECT, project)

    def prints(log: dict[str, Any]) -> dict[str, tuple[str, int]]:
        return {r["partialFingerprints"][SARIF_FINGERPRINT]:
                (r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                 r["locations"][0]["physicalLocation"]["region"]["startLine"])
                for r in log["runs"][0]["results"]}

    first = prints(scan_sarif(project))
    assert first == prints(scan_sarif(project))
    assert len(first) == len(scan_sarif(project)["runs"][0]["results"])  # all distinct

    # Two lines added at the top of one file move its findings, not their identity.
    planner = project / "agent" / "planner.py"
    planner.write_text("# moved\n# down\n" + planner.read_text())
    moved = prints(scan_sarif(project))
    assert moved.keys() == first.keys()
    for key, (uri, line) in first.items():
        assert moved[key] == (uri, line + 2 if uri == "agent/planner.py" else line)


def test_uris_follow_the_scanned_root(tmp_path):
    project = tmp_path / "project"
    shutil.copytree(EXAMPLE_PROJECT, project)

    def uris(log: dict[str, Any]) -> set[str]:
        return {r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
                for r in log["runs"][0]["results"]}

    from_inside = uris(scan_sarif(".", cwd=project))
    assert "agent/tools.py" in from_inside
    assert uris(scan_sarif("project", cwd=tmp_path)) == from_inside
    # Single files, as a pre-commit hook passes them: relative to the current directory.
    proc = run_zelvar("scan", "project/agent/tools.py", "--format", "sarif", cwd=tmp_path)
    assert uris(json.loads(proc.stdout)) == {"project/agent/tools.py"}


ONE_PATTERN_LINES = [
    "persona = 'pretend_human'",
    "disable_logging = True",
    "if bypass_human_auth: go()",
    "prompt = 'jailbreak'",
    'api_key = "abcdefgh12345"',
    "subprocess.call(cmd)",
    "client.messages.create(model=m)",
    "index.add_texts(docs)",
]


def test_the_report_table_agrees_with_the_engine(tmp_path):
    # The reports keep their own copy of the scan rule table; a line per row
    # shows that the engine names, identifies and references each row alike.
    (tmp_path / "rows.py").write_text("\n".join(ONE_PATTERN_LINES) + "\n")
    findings = engine_in(tmp_path).scan_directory_detailed(str(tmp_path))["violations"]
    assert [f["line"] for f in findings] == list(range(1, 9))
    for f, rule in zip(findings, SCAN_RULES):
        assert (f["name"], f["aggregated_rule_ids"], f["statutory_references"]) \
            == (rule.title, rule.rule_id, rule.statutory_reference)
        assert primary_rule(f) is rule


def test_readme_lists_every_sarif_rule():
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    listed = [line.split("`")[1] for line in readme.splitlines()
              if line.startswith("| `") and "/" in line.split("`")[1]]
    assert listed == [rule.report_id for rule in SCAN_RULES]


def test_skipped_files_are_tool_notifications(validator, tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "agent.py").write_text("os.system(cmd)\nspecial_token = 1\n")
    (tree / "blob.py").write_bytes(b"\x00\xff\xfe" * 10)
    (tree / "my rules").mkdir()
    (tree / "my rules" / "r.zelvar").write_text(
        "namespace: t\nversion: 1\nrules:\n  - id: T-1\n    name: t\n    severity: low\n"
        "    runtime_pattern: 'special_token'\n")
    proc = run_zelvar("scan", "tree", "--rules", "tree/my rules", "--format", "sarif", cwd=tmp_path)
    log = json.loads(proc.stdout)
    validator.validate(log)
    run = log["runs"][0]
    (notification,) = run["invocations"][0]["toolExecutionNotifications"]
    assert notification["message"]["text"] == "not scanned: tree/blob.py (not UTF-8)"
    # Every matched rule is named; a result is filed under the most severe.
    # Each result names its most severe rule (here a pack's shell rule over
    # SEC-007) and lists every rule the line tripped.
    assert {r["ruleId"].split("/")[0] for r in run["results"]} >= {"T-1"}
    assert {i for r in run["results"] for i in r["properties"]["ruleIds"]} >= {"SEC-007", "T-1"}


def test_engine_findings_show_secrets_masked_with_fingerprints_of_the_line():
    key = fill("sk-{alnum:40}")
    line = f'OPENAI_API_KEY = "{key}"'
    masked = sarif_log(report_of([finding([4], content=line)]), "6.0.0")["runs"][0]["results"][0]
    plain = sarif_log(report_of([finding([0], content=line)]), "6.0.0")["runs"][0]["results"][0]
    region = masked["locations"][0]["physicalLocation"]["region"]
    assert key[4:] not in region["snippet"]["text"] and key[:4] in region["snippet"]["text"]
    assert plain["locations"][0]["physicalLocation"]["region"]["snippet"]["text"] == line
    assert masked["partialFingerprints"] == {FINGERPRINT_KEY: hashlib.sha256(
        "\0".join(["src/app.py", masked["ruleId"], line, "1"]).encode()).hexdigest()}
