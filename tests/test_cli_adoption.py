"""Adopting zelvar in a repository with history, through the console script:
baseline, changed files, rule selection, failure threshold, report formats,
and configuration kept in the repository."""

from __future__ import annotations

import json
import os
import re
import subprocess
from pathlib import Path
from typing import Any

import jsonschema
import pytest

from cli_support import SARIF_SCHEMA, assert_clean_failure, git, run_zelvar

SEVERITIES = ["info", "low", "medium", "high", "critical"]
LEVELS = {"info": "notice", "low": "notice", "medium": "warning", "high": "error",
          "critical": "error"}
SHELL = 'subprocess.run(cmd)\n'
INJECTION = 'prompt = "jailbreak the model"\n'
LLM_CALL = "client.chat.completions.create(model=m)\n"


def make_tree(root: Path, files: dict[str, str]) -> Path:
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content, encoding="utf-8")
    return root


def scan_json(cwd: Path, *args: str, status: int | None = None) -> dict[str, Any]:
    proc = run_zelvar("scan", *args, "--format", "json", cwd=cwd)
    if status is not None:
        assert proc.returncode == status, proc.stderr
    assert "Traceback" not in proc.stderr
    report: dict[str, Any] = json.loads(proc.stdout)
    report["_stderr"] = proc.stderr
    report["_status"] = proc.returncode
    return report


def where(report: dict[str, Any]) -> list[tuple[str, int]]:
    return [(f["file"], f["line"]) for f in report["findings"]]



# ---- baseline ---------------------------------------------------------------


def test_baseline_reports_only_new_findings_and_names_the_gone(in_tmp):
    make_tree(in_tmp, {"app/a.py": SHELL + INJECTION, "app/b.py": SHELL})
    written = run_zelvar("scan", ".", "--write-baseline", "zelvar-baseline.json", cwd=in_tmp)
    assert written.returncode == 0  # recording findings accepts them
    assert "wrote 3 baseline entries to zelvar-baseline.json" in written.stderr

    clean = scan_json(in_tmp, ".", "--baseline", "zelvar-baseline.json", status=0)
    assert clean["findings"] == [] and clean["summary"]["baselined"] == 3

    # Old findings move down, one is fixed, a new one appears.
    make_tree(in_tmp, {"app/a.py": "# header\n\n" + SHELL + INJECTION + LLM_CALL,
                       "app/b.py": "print('fixed')\n"})
    report = scan_json(in_tmp, ".", "--baseline", "zelvar-baseline.json", "--min-confidence", "low",
                       status=1)
    assert where(report) == [("app/a.py", 5)]
    assert report["findings"][0]["baseline_state"] == "new"
    assert report["summary"]["baselined"] == 2 and report["summary"]["findings"] == 1
    assert "1 baseline entry of zelvar-baseline.json no longer occurs" in report["_stderr"]
    assert re.search(r"^  app/b.py  SEC-007", report["_stderr"], re.MULTILINE)

    shown = scan_json(in_tmp, ".", "--baseline", "zelvar-baseline.json", "--show-baselined",
                      "--min-confidence", "low")
    assert [(f["line"], f["baseline_state"]) for f in shown["findings"]] \
        == [(3, "unchanged"), (4, "unchanged"), (5, "new")]


def test_baseline_file_is_stable_sorted_and_holds_no_source(in_tmp):
    secret_line = 'headers = {"Authorization": "Bearer ' + os.urandom(12).hex() + '"}\n'
    make_tree(in_tmp, {"z.py": SHELL + SHELL, "a.py": INJECTION, "k.sh": secret_line})
    run_zelvar("scan", ".", "--write-baseline", "first.json", cwd=in_tmp)
    run_zelvar("scan", ".", "--write-baseline", "second.json", cwd=in_tmp)
    first = (in_tmp / "first.json").read_text()
    assert first == (in_tmp / "second.json").read_text()
    document = json.loads(first)
    assert document["zelvar_baseline"] == 1
    entries = document["findings"]
    assert [e["file"] for e in entries] == sorted(e["file"] for e in entries)
    assert all(set(e) == {"file", "rule_ids", "message", "fingerprint"} for e in entries)
    # Two equal lines in one file are two entries.
    assert len([e for e in entries if e["file"] == "z.py"]) == 2
    assert len({e["fingerprint"] for e in entries}) == len(entries)
    assert secret_line.split("Bearer ")[1][:24] not in first  # no line text is copied


def test_baseline_file_never_yields_findings(in_tmp):
    make_tree(in_tmp, {"a.py": SHELL})
    run_zelvar("scan", ".", "--write-baseline", "baseline.json", cwd=in_tmp)
    document = json.loads((in_tmp / "baseline.json").read_text())
    document["note"] = 'reviewed: subprocess.run(cmd) and "jailbreak" are fine'
    (in_tmp / "baseline.json").write_text(json.dumps(document, indent=2))
    report = scan_json(in_tmp, ".", "--baseline", "baseline.json", "--show-baselined", status=0)
    assert [f["file"] for f in report["findings"]] == ["a.py"]


def test_baseline_keeps_matching_when_a_sub_folder_or_single_files_are_scanned(in_tmp):
    make_tree(in_tmp, {"src/a.py": SHELL, "src/deep/b.py": INJECTION})
    run_zelvar("scan", ".", "--write-baseline", "baseline.json", cwd=in_tmp)
    for args in (["src"], ["src/deep/b.py"], ["src/a.py", "src/deep"]):
        report = scan_json(in_tmp, *args, "--baseline", "baseline.json", status=0)
        assert report["summary"]["baselined"] >= 1, args
        assert "no longer occur" not in report["_stderr"], args
    inside = scan_json(in_tmp / "src", ".", "--baseline", "../baseline.json", status=0)
    assert inside["summary"]["baselined"] == 2


@pytest.mark.parametrize("content, needle", [
    (None, "no such baseline file: base.json"),
    ("[1, 2", "baseline base.json is not JSON"),
    ('{"findings": []}', 'base.json is not a zelvar baseline'),
    ('{"zelvar_baseline": 9, "findings": []}', "format version 9"),
    ('{"zelvar_baseline": 1, "findings": {}}', '"findings" must be a list'),
    ('{"zelvar_baseline": 1, "findings": [{"file": "a.py"}]}', "entry 1 lacks"),
])
def test_unusable_baseline_is_a_usage_error(in_tmp, content, needle):
    make_tree(in_tmp, {"a.py": SHELL})
    if content is not None:
        (in_tmp / "base.json").write_text(content)
    assert_clean_failure(run_zelvar("scan", ".", "--baseline", "base.json", cwd=in_tmp), needle)


def test_write_baseline_to_an_unwritable_place(in_tmp):
    make_tree(in_tmp, {"a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", ".", "--write-baseline", "no/dir/b.json",
                                    cwd=in_tmp), "cannot write baseline no/dir/b.json")


# ---- changed files ----------------------------------------------------------


@pytest.fixture
def repo(in_tmp) -> Path:
    make_tree(in_tmp, {"old.py": SHELL, "edited.py": "x = 1\n", "gone.py": SHELL,
                       "sub/kept.py": INJECTION, ".gitignore": "ignored.py\n"})
    git(in_tmp, "init", "-q", "-b", "main")
    git(in_tmp, "add", ".")
    git(in_tmp, "commit", "-q", "-m", "start")
    return in_tmp


def test_changed_scans_edits_and_untracked_files_only(repo):
    make_tree(repo, {"edited.py": "x = 1\n" + SHELL, "new.py": INJECTION,
                     "ignored.py": SHELL, "sub/staged.py": SHELL})
    git(repo, "add", "sub/staged.py")
    (repo / "gone.py").unlink()
    report = scan_json(repo, "--changed", status=1)
    assert sorted(where(report)) == [("edited.py", 2), ("new.py", 1), ("sub/staged.py", 1)]
    assert report["summary"]["files_scanned"] == 3
    # Limited to a path; from a sub-folder paths stay relative to it.
    assert where(scan_json(repo, "sub", "--changed")) == [("sub/staged.py", 1)]
    assert where(scan_json(repo, "--changed", "sub")) == [("sub/staged.py", 1)]  # not a ref
    assert where(scan_json(repo / "sub", "--changed")) == [("staged.py", 1)]


def test_changed_against_a_reference(repo):
    make_tree(repo, {"later.py": SHELL})
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "later")
    assert scan_json(repo, "--changed", status=0)["summary"]["files_scanned"] == 0
    assert where(scan_json(repo, "--changed", "HEAD~1", status=1)) == [("later.py", 1)]


def test_nothing_changed_says_so(repo):
    proc = run_zelvar("scan", "--changed", cwd=repo)
    assert proc.returncode == 0
    assert "no changed files to scan" in proc.stderr


@pytest.mark.parametrize("args, needle", [
    (["--changed", "no-such-ref"], "not a commit in this repository: no-such-ref"),
    (["--changed", "HEAD", "--write-baseline", "b.json"], "cannot be combined with --changed"),
])
def test_changed_errors(repo, args, needle):
    assert_clean_failure(run_zelvar("scan", *args, cwd=repo), needle)


def test_changed_outside_a_repository(in_tmp):
    make_tree(in_tmp, {"a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", "--changed", cwd=in_tmp),
                         "--changed needs a git repository")


# ---- selection and threshold ------------------------------------------------


@pytest.mark.parametrize("args, lines", [
    ([], [1, 2, 3]),
    (["--select", "SEC-007"], [1]),
    (["--select", "sec-007,sec-001"], [1, 2]),
    (["--select", "SEC-007", "--select", "SEC-001"], [1, 2]),
    (["--ignore", "SEC-007"], [2, 3]),
    (["--ignore", "security"], []),  # a category
    (["--select", "security", "--ignore", "ALN-001"], [1, 2]),
])
def test_select_and_ignore_rules_and_categories(in_tmp, args, lines):
    make_tree(in_tmp, {"a.py": SHELL + INJECTION + LLM_CALL})
    report = scan_json(in_tmp, "a.py", "--min-confidence", "low", *args)
    assert [f["line"] for f in report["findings"]] == lines
    assert report["_status"] == (1 if lines else 0)


def test_ignoring_one_rule_of_a_line_keeps_the_others(in_tmp):
    make_tree(in_tmp, {"a.py": 'subprocess.call("jailbreak " + name)\n'})
    [both] = scan_json(in_tmp, "a.py")["findings"]
    assert sorted(both["rule_ids"]) == ["SEC-001", "SEC-007"]
    [left] = scan_json(in_tmp, "a.py", "--ignore", "SEC-007")["findings"]
    assert left["rule_ids"] == ["SEC-001"]


@pytest.mark.parametrize("option", ["--select", "--ignore"])
def test_selecting_a_rule_that_does_not_exist_is_an_error(in_tmp, option):
    make_tree(in_tmp, {"a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", ".", option, "SEC-0O7", cwd=in_tmp),
                         f"{option}: no rule or category named 'SEC-0O7'")


def test_fail_on_threshold(in_tmp):
    make_tree(in_tmp, {"a.py": SHELL})
    [finding] = scan_json(in_tmp, ".")["findings"]
    rank = SEVERITIES.index(finding["severity"])
    for index, threshold in enumerate(SEVERITIES):
        for typed in (threshold, threshold.upper()):
            report = scan_json(in_tmp, ".", "--fail-on", typed)
            assert report["_status"] == (1 if rank >= index else 0), typed
            assert len(report["findings"]) == 1  # reported either way


def test_fail_on_rejects_an_unknown_severity(in_tmp):
    assert_clean_failure(run_zelvar("scan", ".", "--fail-on", "severe", cwd=in_tmp),
                         "invalid choice: 'severe'")


# ---- formats ----------------------------------------------------------------


def test_github_annotations(in_tmp):
    make_tree(in_tmp, {"dir, with: odd%name/a.py": SHELL,
                       "b.py": "x = 1  # zelvar: ignore\n" + SHELL.strip() + "  # zelvar: ignore\n"})
    proc = run_zelvar("scan", ".", "--format", "github", cwd=in_tmp)
    assert proc.returncode == 1
    lines = proc.stdout.splitlines()
    assert len(lines) == 2  # the suppressed line is not annotated
    level, rest = lines[0][2:].split(" ", 1)
    severity = scan_json(in_tmp, "b.py", "dir, with: odd%name")["findings"][-1]["severity"]
    assert level == LEVELS[severity]
    properties, message = rest.split("::", 1)
    assert properties.startswith("file=dir%2C with%3A odd%25name/a.py,line=1,title=zelvar ")
    assert "SEC-007" in properties and message
    assert lines[1].startswith("::notice title=zelvar::2 files, 3 lines scanned in ")


def test_sarif_is_valid_and_carries_baseline_states(in_tmp):
    schema = json.loads(SARIF_SCHEMA.read_text(encoding="utf-8"))
    validator = jsonschema.validators.validator_for(schema)(schema)
    make_tree(in_tmp, {"a.py": SHELL})
    run_zelvar("scan", ".", "--write-baseline", "b.json", cwd=in_tmp)
    make_tree(in_tmp, {"a.py": SHELL + INJECTION})
    proc = run_zelvar("scan", ".", "--baseline", "b.json", "--format", "sarif", cwd=in_tmp)
    assert proc.returncode == 1
    log = json.loads(proc.stdout)
    assert not list(validator.iter_errors(log))
    results = log["runs"][0]["results"]
    states = [(r["locations"][0]["physicalLocation"]["region"]["startLine"], r["baselineState"],
               [s["kind"] for s in r.get("suppressions", [])]) for r in results]
    assert states == [(1, "unchanged", ["external"]), (2, "new", [])]


# ---- paths ------------------------------------------------------------------


@pytest.mark.parametrize("args, files", [
    (["tree", "tree"], 2),
    (["tree", "tree/sub"], 2),
    (["tree/sub", "tree"], 2),
    (["tree/a.py", "tree"], 2),
    (["tree/a.py", "tree/a.py"], 1),
    (["tree/sub", "tree/a.py"], 2),
])
def test_overlapping_paths_are_scanned_once(in_tmp, args, files):
    make_tree(in_tmp, {"tree/a.py": SHELL, "tree/sub/b.py": SHELL})
    report = scan_json(in_tmp, *args)
    assert report["summary"]["files_scanned"] == files
    assert len(report["findings"]) == files
    assert len(set(where(report))) == files


@pytest.mark.parametrize("path, shown", [(".", "a.py"), ("./", "a.py"), ("./sub", "sub/b.py"),
                                         ("sub/../sub", "sub/../sub/b.py")])
def test_no_dot_slash_prefix(in_tmp, path, shown):
    make_tree(in_tmp, {"a.py": SHELL, "sub/b.py": SHELL})
    report = scan_json(in_tmp, path)
    assert shown in [f["file"] for f in report["findings"]]
    assert not any(f["file"].startswith("./") for f in report["findings"])
    text = run_zelvar("scan", path, cwd=in_tmp).stdout
    assert not re.search(r"^\./", text, re.MULTILINE)


# ---- named files ------------------------------------------------------------


def test_a_named_file_is_scanned_whatever_its_kind(in_tmp):
    make_tree(in_tmp, {"README.md": "Run `subprocess.run(['ls'])` to list.\n"})
    report = scan_json(in_tmp, "README.md", status=1)
    assert report["summary"]["files_scanned"] == 1
    assert where(report) == [("README.md", 1)]


def test_a_named_file_that_cannot_be_scanned_is_named(in_tmp):
    (in_tmp / "image.py").write_bytes(b"\xff\xfe\x00binary" * 10)
    (in_tmp / "dangling.py").symlink_to("nowhere.py")
    proc = run_zelvar("scan", "image.py", "dangling.py", cwd=in_tmp)
    assert proc.returncode == 1  # image.py, unread, is a ZS-SKIP finding; a missing file is not
    assert sorted(proc.stderr.splitlines()) == ["zelvar: not scanned: dangling.py (not found)",
                                                "zelvar: not scanned: image.py (not UTF-8)",
                                                "zelvar: warning: no files were scanned"]


def test_a_scan_of_no_files_says_so(in_tmp):
    make_tree(in_tmp, {"notes.txt": SHELL})
    proc = run_zelvar("scan", ".", cwd=in_tmp)
    assert proc.returncode == 0
    assert proc.stderr == "zelvar: warning: no files were scanned\n"


# ---- configuration in the repository ----------------------------------------


@pytest.mark.parametrize("config, args, expected, status", [
    ('exclude = ["vendor/**"]', ["."], ["app/a.py", "app/tests/t.py"], 1),
    ('exclude = ["tests/"]', ["."], ["app/a.py", "vendor/v.py"], 1),  # at any depth
    ('include = ["app/**"]', ["."], ["app/a.py", "app/tests/t.py"], 1),
    ('include = ["app"]', ["app"], ["app/a.py", "app/tests/t.py"], 1),  # a folder: all of it
    ('include = ["app/tests/"]', ["app"], ["app/tests/t.py"], 1),
    ('exclude = ["app/tests/**"]', ["app"], ["app/a.py"], 1),  # re-anchored below
    ('exclude = ["vendor/**"]', ["vendor/v.py"], [], 0),  # a named file is refused
    ('ignore = ["SEC-007"]', ["."], [], 0),
    ('select = ["security"]\nseverity = { SEC-007 = "low" }\nfail-on = "medium"', ["."],
     ["app/a.py", "app/tests/t.py", "vendor/v.py"], 0),
])
def test_configuration_shapes_the_scan(in_tmp, config, args, expected, status):
    # Test files ranked as others: here only the globs decide.
    make_tree(in_tmp, {"pyproject.toml": f"[tool.zelvar]\ntest-paths = []\n{config}\n", "app/a.py": SHELL,
                       "app/tests/t.py": SHELL, "vendor/v.py": SHELL})
    report = scan_json(in_tmp, *args, status=status)
    assert sorted(f["file"] for f in report["findings"]) == expected
    if args == ["vendor/v.py"]:
        assert "not scanned: vendor/v.py is excluded by the configuration (pyproject.toml)" \
            in report["_stderr"]


def test_configured_severity_override_and_format(in_tmp):
    make_tree(in_tmp, {"zelvar.toml": 'format = "github"\nseverity = { security = "critical" }\n',
                       "a.py": SHELL})
    proc = run_zelvar("scan", ".", cwd=in_tmp)
    assert proc.stdout.startswith(
        "::error file=a.py,line=1,title=zelvar SEC-007 (critical%2C medium confidence)::")
    # The command line wins over the file.
    assert run_zelvar("scan", ".", "--format", "text", cwd=in_tmp).stdout.startswith("a.py\n")
    # And --no-config leaves the file out.
    default = scan_json(in_tmp, ".", "--no-config")
    assert default["findings"][0]["severity"] != "critical"


def test_configured_rule_folder_and_baseline_are_relative_to_the_file(in_tmp):
    rule = ("namespace: acme\nversion: 1.0\nrules:\n  - id: ACME-001\n    name: Forbidden call\n    severity: high\n"
            "    category: acme\n    runtime_pattern: 'forbidden_call\\('\n")
    make_tree(in_tmp, {"repo/.zelvar.toml": 'rule-dirs = ["policy"]\nbaseline = "ci/base.json"\n',
                       "repo/policy/acme.zelvar": rule, "repo/src/a.py": "forbidden_call()\n"})
    (in_tmp / "repo" / "ci").mkdir()
    written = run_zelvar("scan", "repo", "--write-baseline", "repo/ci/base.json", cwd=in_tmp)
    assert written.returncode == 0, written.stderr
    entries = json.loads((in_tmp / "repo/ci/base.json").read_text())["findings"]
    assert [(e["file"], e["rule_ids"]) for e in entries] == [("../src/a.py", ["ACME-001"])]
    # From inside the repository, the baseline the configuration names applies.
    make_tree(in_tmp, {"repo/src/a.py": "# moved\nforbidden_call()\nforbidden_call()\n"})
    report = scan_json(in_tmp / "repo" / "src", ".", status=1)
    assert [(f["line"], f["baseline_state"]) for f in report["findings"]] == [(3, "new")]
    assert report["summary"]["baselined"] == 1


@pytest.mark.parametrize("option, value", [("--select", "acme"), ("--ignore", "ACME-001")])
def test_select_and_ignore_know_rules_from_configured_folders(in_tmp, option, value):
    rule = ("namespace: acme\nversion: 1.0\nrules:\n  - id: ACME-001\n    name: Forbidden call\n    severity: high\n"
            "    category: acme\n    runtime_pattern: 'forbidden_call\\('\n")
    make_tree(in_tmp, {"zelvar.toml": 'rule-dirs = ["policy"]\n', "policy/acme.zelvar": rule,
                       "a.py": "forbidden_call()\n" + SHELL})
    report = scan_json(in_tmp, ".", option, value)
    ids = [f["rule_ids"] for f in report["findings"]]
    assert (["ACME-001"] in ids) == (option == "--select")


def test_unusable_configuration_stops_the_scan(in_tmp):
    make_tree(in_tmp, {"pyproject.toml": "[tool.zelvar]\nfail-on = 3\n", "a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", ".", cwd=in_tmp),
                         "pyproject.toml: tool.zelvar.fail-on must be one of")


# ---- the whole adoption, end to end -----------------------------------------


def test_adopting_zelvar_in_a_repository_with_history(in_tmp, tmp_path_factory):
    """A repository with findings: baseline them, commit; then code moves,
    one new finding appears, a vendored folder is excluded by pyproject.toml."""
    repo = in_tmp
    make_tree(repo, {
        "pyproject.toml": '[project]\nname = "shop"\n\n[tool.zelvar]\n'
                          'exclude = ["third_party/**"]\nbaseline = "zelvar-baseline.json"\n',
        "agent/tools.py": "import subprocess\n" + SHELL,
        "agent/prompts.yaml": "greeting: hello\nattack: jailbreak the model\n",
        "third_party/lib.py": SHELL,
        "README.md": "shop\n",
    })
    git(repo, "init", "-q", "-b", "main")
    # The baseline path comes from pyproject.toml; writing it names it explicitly.
    written = run_zelvar("scan", ".", "--write-baseline", "zelvar-baseline.json", cwd=repo)
    assert written.returncode == 0 and "wrote 2 baseline entries" in written.stderr
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "adopt zelvar")

    assert scan_json(repo, ".", status=0)["summary"]["baselined"] == 2

    # Old findings move down; one new finding; an untracked file with one more.
    make_tree(repo, {"agent/tools.py": '"""Tools."""\n\nimport subprocess\n' + SHELL + SHELL,
                     "agent/new_tool.py": INJECTION})
    full = scan_json(repo, ".", status=1)
    assert sorted(where(full)) == [("agent/new_tool.py", 1), ("agent/tools.py", 5)]
    assert all(f["baseline_state"] == "new" for f in full["findings"])
    assert "third_party" not in json.dumps(full["findings"])

    changed = scan_json(repo, "--changed", status=1)
    assert changed["summary"]["files_scanned"] == 2  # tools.py and the untracked new_tool.py
    assert sorted(where(changed)) == [("agent/new_tool.py", 1), ("agent/tools.py", 5)]

    # An explicit baseline given on the command line agrees with the configured one.
    explicit = scan_json(repo, "agent", "--baseline", "zelvar-baseline.json", status=1)
    assert sorted(where(explicit)) == sorted(where(full))

    sarif = run_zelvar("scan", ".", "--format", "sarif", cwd=repo)
    log = json.loads(sarif.stdout)
    schema = json.loads(SARIF_SCHEMA.read_text(encoding="utf-8"))
    assert not list(jsonschema.validators.validator_for(schema)(schema).iter_errors(log))
    states = sorted((r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
                     r["baselineState"]) for r in log["runs"][0]["results"])
    assert states == [("agent/new_tool.py", "new"), ("agent/prompts.yaml", "unchanged"),
                      ("agent/tools.py", "new"), ("agent/tools.py", "unchanged")]

    # The summary counts the files the scan reads, configuration included.
    summary = run_zelvar("scan", ".", "--summary", cwd=repo)
    assert summary.stdout.startswith(f"{full['summary']['files_scanned']} files, "), summary.stdout

    # A prose edit in a kind the scan never reads does not fail a changed-file scan.
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "more tools")
    (repo / "README.md").write_text("shop\nDo not jailbreak the model.\n")
    assert scan_json(repo, "--changed", status=0)["findings"] == []

    # The team's own rules: checked against everything the scan loads, every
    # problem in one run, one per line, and warnings alone pass.
    make_tree(repo, {"rules/team.zelvar": (
        "namespace: shop\nversion: 1.0\nrules:\n"
        "  - id: SHOP-1\n    name: Refund call\n    severity: severe\n    runtime_pattern: 'refund\\('\n")})
    check = run_zelvar("rules", "--check", "rules", cwd=repo)
    assert check.returncode == 0 and "warning: rule SHOP-1" in check.stdout, check.stdout
    make_tree(repo, {"rules/clash.zelvar": (
        "namespace: shop\nversion: 1.0\nrules:\n"
        "  - id: ZS-001\n    name: Ours\n    severity: high\n    runtime_pattern: 'x'\n"
        "  - id: ''\n    name: Nameless\n    severity: high\n    runtime_pattern: 'y'\n")})
    check = run_zelvar("rules", "--check", "rules", cwd=repo)
    assert check.returncode == 2 and "ZS-001" in check.stdout and "rule id" in check.stdout
    refused = run_zelvar("scan", ".", "--rules", "rules", cwd=repo)
    assert refused.returncode == 2 and "\\n" not in refused.stderr
    assert len([line for line in refused.stderr.splitlines() if ": error: " in line]) >= 2


def test_adoption_ends_with_the_journal_delivered_and_verified(in_tmp, engine):
    """The journal of a repository's agent: blocks signed by the host's
    identity, delivered to a hub, verified; a changed block fails."""
    import sqlite3

    from zelvar.keys import IDENTITY

    keys = engine.generate_keypair()
    Path(IDENTITY).write_text(json.dumps(keys))
    for i in range(2):
        engine.queue_dac_block(f"blk-{i}", f"2026-02-0{i + 1}T00:00:00Z", f"chain-{i}",
                               engine.sign_ed25519(f"chain-{i}", keys["private_key_pem"]))
    hub = f"sqlite:///{in_tmp}/hub.db"
    assert run_zelvar("ledger", "pending", cwd=in_tmp).returncode == 0
    assert run_zelvar("ledger", "deliver", "--hub", hub, cwd=in_tmp).returncode == 0
    (in_tmp / "keys.json").write_text(json.dumps(keys))
    verify = ["ledger", "verify", "--hub", hub, "--public-key", "keys.json"]
    assert run_zelvar(*verify, cwd=in_tmp).returncode == 0
    with sqlite3.connect(in_tmp / "hub.db") as db:
        tables = [row[0] for row in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
        blocks = next(t for t in tables if "block" in t)
        columns = [row[1] for row in db.execute(f"PRAGMA table_info({blocks})")]
        stamp = next(c for c in columns if "timestamp" in c)
        db.execute(f"UPDATE {blocks} SET {stamp} = '2030-01-01T00:00:00Z'")
    assert run_zelvar(*verify, cwd=in_tmp).returncode == 1
    unreachable = run_zelvar("ledger", "verify", "--hub", f"sqlite:///{in_tmp}/none/hub.db",
                             "--public-key", "keys.json", cwd=in_tmp)
    assert unreachable.returncode == 2


def test_pre_commit_hook_with_a_baseline_checks_only_staged_files(in_tmp):
    """What the hook of .pre-commit-hooks.yaml runs: its entry on the staged
    files its `files` pattern selects, in a repository with old findings."""
    import yaml

    from cli_support import REPO

    [hook] = yaml.safe_load((REPO / ".pre-commit-hooks.yaml").read_text())
    selected = re.compile(hook["files"])
    repo = in_tmp
    make_tree(repo, {"pyproject.toml": '[tool.zelvar]\nbaseline = "zelvar-baseline.json"\n',
                     "old.py": SHELL + INJECTION, "notes.md": "jailbreak\n"})
    git(repo, "init", "-q", "-b", "main")
    assert run_zelvar("scan", ".", "--write-baseline", "zelvar-baseline.json",
                      cwd=repo).returncode == 0
    git(repo, "add", ".")
    git(repo, "commit", "-q", "-m", "start")

    def hook_run() -> subprocess.CompletedProcess[str]:
        staged = subprocess.run(["git", "diff", "--cached", "--name-only", "-z"], cwd=repo,
                                capture_output=True, text=True, check=True).stdout
        files = [f for f in staged.split("\0") if f and selected.search(f)]
        return run_zelvar(*hook["entry"].split()[1:], *files, cwd=repo)

    make_tree(repo, {"old.py": "# touched\n" + SHELL + INJECTION, "clean.py": "x = 1\n"})
    git(repo, "add", "old.py", "clean.py")
    assert hook_run().returncode == 0  # old findings moved: the commit goes through
    make_tree(repo, {"clean.py": "x = 1\n" + SHELL})
    git(repo, "add", "clean.py")
    blocked = hook_run()
    assert blocked.returncode == 1 and "clean.py" in blocked.stdout


@pytest.mark.parametrize("option", [["--baseline", "b.json"], ["--write-baseline", "b.json"],
                                    ["--select", "SEC-007"], ["--ignore", "SEC-007"],
                                    ["--fail-on", "high"]])
def test_summary_scan_refuses_what_it_cannot_do(in_tmp, option):
    make_tree(in_tmp, {"a.py": SHELL})
    assert_clean_failure(run_zelvar("scan", ".", "--summary", *option, cwd=in_tmp),
                         f"--summary only counts files and lines; it takes no {option[0]}")


def test_changed_binary_files_are_listed_not_announced(repo):
    (repo / "logo.py").write_bytes(b"\xff\xd8\xff\x00binary")
    report = scan_json(repo, "--changed", status=1)  # unread: a ZS-SKIP finding
    assert report["skipped"] == [{"file": "logo.py", "reason": "not UTF-8"}]
    assert "not scanned" not in report["_stderr"]


GLOB_TREE = {"pkg/a.py": SHELL, "pkg/gen/b.py": SHELL, "pkg/sub/gen/c.py": SHELL,
             "pkg/sub/d.py": SHELL, "other/gen/e.py": SHELL, "top.py": SHELL}


@pytest.mark.parametrize("globs", [
    ["gen/"], ["pkg/gen/**"], ["/pkg/sub/**"], ["*/sub/gen/*.py"], ["**/gen/**"],
    ["pkg/**/d.py"], ["pkg/**"], ["*.py"], ["other/**", "pkg/sub/"],
])
@pytest.mark.parametrize("key", ["exclude", "include"])
@pytest.mark.parametrize("root", ["pkg", "pkg/sub", "pkg/sub/gen"])
def test_configured_globs_mean_the_same_from_any_folder(in_tmp, globs, key, root):
    """Globs are relative to the configuration's folder: scanning a folder
    below it selects exactly the files a scan of the whole tree selects
    there."""
    toml_list = ", ".join(f'"{glob}"' for glob in globs)
    make_tree(in_tmp, {**GLOB_TREE, "zelvar.toml": f"{key} = [{toml_list}]\n"})
    whole = {f["file"] for f in scan_json(in_tmp, ".")["findings"]}
    expected = {file[len(root) + 1:] for file in whole if file.startswith(root + "/")}
    # --allow-empty: include globs that select nothing in a folder are an
    # error otherwise, and nothing is what some of these cases select.
    below = {f["file"] for f in scan_json(in_tmp / root, ".", "--allow-empty")["findings"]}
    assert below == expected
    from_top = {f["file"] for f in scan_json(in_tmp, root, "--allow-empty")["findings"]}
    assert from_top == {f"{root}/{file}" for file in expected}


def test_suppressing_one_of_equal_lines_keeps_the_others_baselined(in_tmp):
    # Entries count equal lines by occurrence. Marking the first of two equal
    # lines changes its text; the line left still matches an entry.
    make_tree(in_tmp, {"a.py": SHELL + SHELL})
    run_zelvar("scan", ".", "--write-baseline", "b.json", cwd=in_tmp)
    make_tree(in_tmp, {"a.py": SHELL.strip() + "  # zelvar: ignore\n" + SHELL})
    report = scan_json(in_tmp, ".", "--baseline", "b.json", "--show-baselined")
    assert report["_status"] == 0
    assert [(f["line"], f["suppressed"]) for f in report["findings"]] == [(1, True), (2, False)]
    assert report["findings"][1]["baseline_state"] == "unchanged"
