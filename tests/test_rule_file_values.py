"""Rule files with values of the wrong type in any key: every case is a
diagnostic naming the file, the line, the rule and the key (exit status 2
on the command line), never a traceback; and every problem of a file is
named in one reading."""

from __future__ import annotations

import pytest

import zelvar
from cli_support import run_zelvar
from scanner_support import make_tree, rule_file

BASE = {"id": "W-1", "name": "n", "severity": "high", "runtime_pattern": "'w_[0-9]+'"}
KEYS = ["id", "name", "severity", "category", "description", "runtime_pattern", "primitives",
        "primitives.action", "message", "references", "help", "applies_to", "enabled", "paths",
        "paths.include", "paths.exclude", "confirm", "confirm.pattern", "confirm.group",
        "confirm.min_entropy", "confirm.min_length", "confirm.placeholders", "confirm.not_pattern",
        "confirm.checksum", "confidence"]
WRONG = {"list": "[a, b]", "mapping": "{a: b}", "deep": "[" * 70 + "]" * 70}
# Texts of the wrong kind for the keys that take a flag or a number.
WRONG_TEXT = {"enabled": "maybe", "confirm.placeholders": "sometimes", "confirm.min_length": "99999999999999999999",
              "confirm.min_entropy": "nan", "applies_to": "deploy", "confidence": "certain"}
# Where the wrong type is a right one: a list of texts, or a mapping whose
# unknown keys the engine skips.
VALID = {("references", "list"), ("paths.include", "list"), ("paths.exclude", "list"),
         ("primitives", "mapping")}
CASES = [(key, kind) for key in KEYS for kind in WRONG if (key, kind) not in VALID]
CASES += [(key, "text") for key in WRONG_TEXT]


def rule_with(key: str, value: str) -> tuple[str, int]:
    """The rule with `key` (dotted: inside a mapping) set to `value`, and
    the line of its top key in the file."""
    fields = dict(BASE)
    top, _, inner = key.partition(".")
    fields[top] = f"{{{inner}: {value}}}" if inner else value
    return "\n".join(f"{k}: {v}" for k, v in fields.items()), 4 + list(fields).index(top)


@pytest.mark.parametrize("key, kind", CASES)
def test_a_value_of_the_wrong_type_is_a_diagnostic_naming_the_key(tmp_path, key, kind):
    value = WRONG_TEXT[key] if kind == "text" else WRONG[kind]
    rule, line = rule_with(key, value)
    make_tree(tmp_path / "rules", {"a.zelvar": rule_file(rule)})
    found = zelvar.RuleSet.check([tmp_path / "rules"], packs=False)
    errors = [d for d in found if d.level == "error"]
    top = key.partition(".")[0]
    assert errors, found
    assert all(d.file == str(tmp_path / "rules" / "a.zelvar") for d in found)
    assert all(d.rule_id == ("" if key == "id" else "W-1") for d in errors), errors
    assert any(d.line == line and top in d.reason for d in errors), errors
    with pytest.raises(zelvar.RuleError) as raised:
        zelvar.RuleSet.load([tmp_path / "rules"], packs=False, cache_dir=False)
    assert raised.value.diagnostics == found


@pytest.mark.parametrize("key, value, needle", [
    ("enabled", "[a, b]", "error: rule W-1: 'enabled' must be true or false, not a list"),
    ("help", "[" * 70 + "]" * 70, "error: rule W-1: 'help' is nested more than 64 deep"),
    ("confirm.min_length", "99999999999999999999", "error: rule W-1: 'confirm.min_length' must be a non-negative"),
    ("id", '""', "error: 'id' must not be empty"),
    ("id", "~", "error: 'id' must not be empty"),
])
@pytest.mark.parametrize("command", [["rules", "--check", "rules"], ["scan", "--rules", "rules", "src"]])
def test_the_commands_exit_2_with_the_diagnostic(in_tmp, key, value, needle, command):
    rule, line = rule_with(key, value)
    make_tree(in_tmp, {"rules/a.zelvar": rule_file(rule), "src/a.py": "x = 1\n"})
    proc = run_zelvar(*command, cwd=in_tmp)
    assert proc.returncode == 2 and "Traceback" not in proc.stderr
    assert f"rules/a.zelvar:{line}: {needle}" in proc.stdout + proc.stderr


def test_every_problem_of_every_file_is_named_in_one_run(in_tmp):
    # Six problems that took four rounds of fixing, one stage at a time:
    # a missing name, a missing version, then the rest.
    make_tree(in_tmp, {
        "rules/a.zelvar": "namespace: x\nrules:\n"  # line 1: no version
                          "  - id: A-1\n    severity: high\n"  # line 3: no name
                          "  - id: A-2\n    name: [n]\n    severity: high\n"  # line 6: name not text
                          "  - id: A-3\n    name: n\n    severity: high\n    enabled: [a, b]\n"  # line 11
                          "  - id: A-4\n    name: n\n    severity: severe\n    runtime_pattern: '(a)\\1'\n",
        "rules/b.zelvar": rule_file("id: ZS-001\nname: clash with a pack\nseverity: low\n"
                                    "runtime_pattern: 'zs_[0-9]+'"),
    })
    proc = run_zelvar("rules", "--check", "rules", cwd=in_tmp)
    assert proc.returncode == 2, proc.stderr
    assert [line.split(": ", 1)[0] + ": " + line.split(": ", 2)[1] for line in proc.stdout.splitlines()[:-1]] == [
        "rules/a.zelvar:1: error", "rules/a.zelvar:3: error", "rules/a.zelvar:6: error",
        "rules/a.zelvar:11: error", "rules/a.zelvar:14: warning", "rules/a.zelvar:15: error",
        "rules/b.zelvar:4: error"]
    assert "rule ZS-001: rule id ZS-001 is already defined (" in proc.stdout
    assert "packs" in proc.stdout.splitlines()[-2]


def test_a_scan_prints_rule_diagnostics_one_a_line_and_its_warnings(in_tmp):
    make_tree(in_tmp, {"bad/a.zelvar": rule_file("id: A-1\nseverity: high", "id: A-2\nname: [n]\nseverity: high"),
                       "warned/a.zelvar": rule_file("id: A-3\nname: n\nseverity: severe\nruntime_pattern: 'w_[0-9]+'"),
                       "src/a.py": "w_1\n", "conf/zelvar.toml": 'rule-dirs = ["nodir"]\n',
                       "conf/a.py": "x = 1\n"})
    bad = run_zelvar("scan", "--rules", "bad", "src", cwd=in_tmp)
    assert bad.returncode == 2 and "\\n" not in bad.stderr
    assert bad.stderr.splitlines() == [
        "zelvar: bad/a.zelvar:4: error: rule A-1: missing key: name",
        "zelvar: bad/a.zelvar:7: error: rule A-2: 'name' must be a text, not a list",
        "zelvar: error: rules cannot be used (2 errors); nothing was scanned"]
    configured = run_zelvar("scan", "conf", cwd=in_tmp)
    assert configured.returncode == 2 and "\\n" not in configured.stderr
    assert "not a directory" in configured.stderr.splitlines()[0]
    # A warning alone: the scan runs the rule (at medium) and says so.
    warned = run_zelvar("scan", "--rules", "warned", "src", "--no-packs", cwd=in_tmp)
    assert warned.returncode == 1
    assert ("warned/a.zelvar:6: warning: rule A-3: unknown severity 'severe' read as medium"
            in warned.stderr)
    assert run_zelvar("rules", "--check", "warned", cwd=in_tmp).returncode == 0
