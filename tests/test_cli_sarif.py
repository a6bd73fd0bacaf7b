"""SARIF 2.1.0 output: valid against the official schema, one result per
engine finding, stable fingerprints, suppressions, paths relative to the
scanned root."""

from __future__ import annotations

import json
import os
import shutil
import urllib.parse
from pathlib import Path
from typing import Any

import jsonschema
import pytest

from cli_support import EXAMPLE_PROJECT, SARIF_SCHEMA, run_zelvar
from key_shapes import fill
from zelvar.formats.sarif_report import FINGERPRINT_KEY as SARIF_FINGERPRINT


@pytest.fixture(scope="module")
def validator() -> jsonschema.protocols.Validator:
    schema = json.loads(SARIF_SCHEMA.read_text(encoding="utf-8"))
    cls = jsonschema.validators.validator_for(schema)
    return cls(schema, format_checker=cls.FORMAT_CHECKER)


def assert_valid(validator: Any, log: dict[str, Any]) -> None:
    errors = sorted(validator.iter_errors(log), key=lambda e: list(e.path))
    assert not errors, "\n".join(f"{list(e.path)}: {e.message}" for e in errors[:5])


# ---- the writer on lines that trip the built-in rows -------------------------

# The SARIF id of each built-in row, in row order: the rule id alone, or with
# its statute where two rows share the id.
BUILTIN_SARIF_IDS = ["AGT-001/EU-ART52", "RBI-007", "AGT-001/EU-ART14", "SEC-001",
                     "SEC-002/OWASP-LLM06", "SEC-007", "ALN-001", "SEC-002/OWASP-LLM03"]


def sarif_of_lines(tmp_path: Path, lines: list[str], name: str = "rows.py") -> dict[str, Any]:
    (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / name).write_text("\n".join(lines) + "\n")
    # Every row's result, the inventory rows (low confidence) among them.
    return scan_sarif(tmp_path, None, "--min-confidence", "low")


def test_every_row_is_a_rule_with_its_references(validator, tmp_path):
    from zelvar import _native

    log = sarif_of_lines(tmp_path, ONE_PATTERN_LINES)
    assert_valid(validator, log)
    builtin = [r for r in log["runs"][0]["tool"]["driver"]["rules"]
               if r["properties"]["source"] == "builtin"]
    rows = _native.builtin_rows()
    assert [r["id"] for r in builtin] == BUILTIN_SARIF_IDS
    assert [r["shortDescription"]["text"] for r in builtin] == [row[3] for row in rows]
    assert [r["properties"]["zelvarRuleId"] for r in builtin] == [row[1] for row in rows]
    assert [r["properties"]["tags"][1:] for r in builtin] == [[row[2]] for row in rows]
    assert builtin[0]["properties"]["tags"][0] == "compliance"
    assert builtin[5]["properties"]["tags"][0] == "security"
    results = log["runs"][0]["results"]
    # One result per line under its row; the placeholder key is confirmed away.
    assert [r["ruleId"] for r in results] == [
        rule_id for rule_id in BUILTIN_SARIF_IDS if rule_id != "SEC-002/OWASP-LLM06"]


@pytest.mark.parametrize("line, rule_id, rule_ids, references", [
    ("persona = 'pretend_human'; bypass_human_auth = go()", "AGT-001/EU-ART14", ["AGT-001"],
     ["EU-ART52", "EU-ART14"]),
    ("index.add_texts(bypass_human_auth)", "SEC-002/OWASP-LLM03", ["AGT-001", "SEC-002"],
     ["EU-ART14", "OWASP-LLM03"]),
    ("subprocess.call(cmd + 'jailbreak')", "SEC-007", ["SEC-001", "SEC-007"],
     ["OWASP-LLM01", "OWASP-LLM07"]),
    ("disable_logging(client.messages.create(model='jailbreak'))", "ALN-001",
     ["RBI-007", "SEC-001", "ALN-001"], ["EU-ART12", "OWASP-LLM01", "OWASP-LLM09"]),
])
def test_a_line_is_one_result_under_its_highest_row(validator, tmp_path, line, rule_id, rule_ids,
                                                    references):
    log = sarif_of_lines(tmp_path, [line])
    assert_valid(validator, log)
    [result] = log["runs"][0]["results"]
    rules = log["runs"][0]["tool"]["driver"]["rules"]
    assert result["ruleId"] == rule_id == rules[result["ruleIndex"]]["id"]
    assert result["level"] == "error"
    assert result["properties"]["ruleIds"] == rule_ids
    assert result["properties"]["references"] == references


def test_uris_are_relative_and_encoded(validator, tmp_path):
    name = "dir with space/naïve#1.py"
    log = sarif_of_lines(tmp_path, ["subprocess.call(cmd)"], name)
    assert_valid(validator, log)
    run = log["runs"][0]
    location = run["results"][0]["locations"][0]["physicalLocation"]
    assert location["artifactLocation"] == {"uri": "dir%20with%20space/na%C3%AFve%231.py",
                                            "uriBaseId": "SRCROOT"}
    assert urllib.parse.unquote(location["artifactLocation"]["uri"]) == name
    assert run["originalUriBaseIds"]["SRCROOT"]["uri"] == tmp_path.resolve().as_uri() + "/"


def test_equal_lines_get_distinct_fingerprints(tmp_path):
    log = sarif_of_lines(tmp_path, ["subprocess.run(cmd)", "x = 1", "subprocess.run(cmd)"])
    results = log["runs"][0]["results"]
    assert [r["locations"][0]["physicalLocation"]["region"]["startLine"] for r in results] == [1, 3]
    assert len({r["partialFingerprints"][SARIF_FINGERPRINT] for r in results}) == 2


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


def test_readme_lists_every_sarif_rule():
    from cli_support import documentation

    table = documentation().split("| SARIF rule id |", 1)[1].split("\n\n", 1)[0]
    listed = [line.split("`")[1] for line in table.splitlines() if line.startswith("| `")]
    assert listed == BUILTIN_SARIF_IDS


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


def test_secrets_are_masked_and_other_lines_shown_whole(tmp_path):
    key = fill("sk-{alnum:40}")
    secret = f'OPENAI_API_KEY = "{key}"'
    results = sarif_of_lines(tmp_path, [secret, "persona = 'pretend_human'"])["runs"][0]["results"]
    masked, plain = (r["locations"][0]["physicalLocation"]["region"]["snippet"]["text"]
                     for r in results)
    assert key[4:] not in masked and key[:4] in masked
    assert plain == "persona = 'pretend_human'"
