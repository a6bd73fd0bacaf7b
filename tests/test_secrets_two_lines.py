"""Rules written across a line break (a name on one line, its value on the
next, as Kubernetes and Compose list environment variables): found on the
value's line, merged with the other hits of that line, and only where the
two lines are adjacent. Keys are drawn at run time."""
from __future__ import annotations

from pathlib import Path

import pytest

from key_shapes import fill
from zelvar import RuleSet, Scanner


@pytest.fixture(scope="module")
def rules():
    return RuleSet.load(cache_dir=False)


def found(rules, root: Path, name: str, text: str) -> list[tuple[int, list[str]]]:
    (root / name).write_text(text, encoding="utf-8")
    result = Scanner(rules, use_ignore_files=False).scan([str(root)])
    return [(f.line, sorted(i for i in f.rule_ids if i.startswith("ZS-"))) for f in result.findings]


ENV = "spec:\n  containers:\n    - name: app\n      env:\n"


@pytest.mark.parametrize("name, text, expected", [
    # (file, text with {key} for a drawn key, [(line, rules)])
    ("deployment.yaml", ENV + '        - name: AWS_SECRET_ACCESS_KEY\n          value: "{key}"\n', [(6, ["ZS-076"])]),
    ("deployment.yaml", ENV + "        - name: DD_API_KEY\n          value: {hex}\n", [(6, ["ZS-076"])]),
    ("compose.yml", ENV + "        - {{name: 'MISTRAL_API_KEY',\n           value: '{key}'}}\n", [(6, ["ZS-076"])]),
    ("deployment.yaml", ENV.replace("\n", "\r\n") + '        - name: API_TOKEN\r\n          value: "{key}"\r\n',
     [(6, ["ZS-076"])]),
    # Not a secret's name, a value from a secret store, a placeholder, lines apart.
    ("deployment.yaml", ENV + '        - name: LOG_FORMAT\n          value: "{key}"\n', []),
    ("deployment.yaml", ENV + "        - name: DB_PASSWORD\n          valueFrom:\n            secretKeyRef: {{name: db}}\n",
     []),
    ("deployment.yaml", ENV + '        - name: API_KEY\n          value: "${{API_KEY_FROM_CI_SECRETS}}"\n', []),
    ("deployment.yaml", ENV + '        - name: API_KEY\n\n          value: "{key}"\n', []),
    ("deployment.yaml", ENV + '        - name: SIGNING_KEY_FILE\n          value: "{key}"\n', []),
])
def test_a_value_named_on_the_line_before(rules, tmp_path, name, text, expected):
    text = text.replace("{key}", fill("{alnum:40}")).replace("{hex}", fill("{hex:32}"))
    assert found(rules, tmp_path, name, text) == expected


def test_a_two_line_hit_joins_the_hits_of_its_line(rules, tmp_path):
    # The value line also holds a GitHub token: one finding, both rules.
    token = fill("ghp_{alnum:30}{crc32b62}")
    text = ENV + f'        - name: GITHUB_TOKEN\n          value: "{token}"\n' + "        - name: X\n"
    assert found(rules, tmp_path, "deployment.yaml", text) == [(6, ["ZS-030", "ZS-076"])]


def test_two_line_hits_keep_the_order_of_lines(rules, tmp_path):
    lines = [ENV.rstrip("\n")]
    for i in range(3):
        lines += [f"        - name: SERVICE_{i}_TOKEN", f'          value: "{fill("{alnum:32}")}"']
        lines += [f'          note: "AKIA{fill("{b32:16}")}"']
    assert found(rules, tmp_path, "deployment.yaml", "\n".join(lines) + "\n") == [
        (6, ["ZS-076"]), (7, ["ZS-040"]), (9, ["ZS-076"]), (10, ["ZS-040"]), (12, ["ZS-076"]), (13, ["ZS-040"])]


def test_a_user_rule_may_span_a_line_break(tmp_path):
    rules_dir = tmp_path / "rules"
    rules_dir.mkdir()
    (rules_dir / "r.zelvar").write_text(
        "namespace: t\nversion: 1\nrules:\n  - id: T-1\n    name: t\n    severity: high\n"
        "    runtime_pattern: 'begin_marker\\s*\\n\\s*end_marker'\n", encoding="utf-8")
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.yaml").write_text("x\nbegin_marker\nend_marker\nbegin_marker\n\nend_marker\n", encoding="utf-8")
    rules = RuleSet.load([rules_dir], builtin=False, packs=False, cache_dir=False)
    result = Scanner(rules, use_ignore_files=False).scan([str(src)])
    assert [(f.line, list(f.rule_ids)) for f in result.findings] == [(3, ["T-1"])]
