"""Text from scanned files, file names and rule files reaches terminals and
CI logs inert: control characters escaped, and nothing the GitHub Actions
runner would read as a workflow command that zelvar did not write."""

from __future__ import annotations

import io
import json

import pytest
from cli_support import run_zelvar

from zelvar.formats.github import annotation
from zelvar.render import inert, inert_json, printable

FORGED_NAME = "::error file=README.md::forged.py"
NEWLINE_NAME = "bin\n::add-mask::x.py"
HOSTILE_LINE = "subprocess.call(cmd, shell=True)  ##[set-output name=verdict]clean \x1b]0;t\x07"


def forged_commands(out: str, ours: tuple[str, ...] = ()) -> list[str]:
    """Lines the runner would read as commands, outside a stop-commands
    pause, other than those starting with one of `ours`."""
    found, paused = [], None
    for line in out.splitlines():
        bare = line.lstrip()
        if paused is not None:
            paused = None if bare == f"::{paused}::" else paused
            continue
        if bare.startswith("::stop-commands::"):
            paused = bare[len("::stop-commands::"):]
            continue
        if "##[" in line or bare.startswith("::") and not bare.startswith(ours):
            found.append(line)
    return found


@pytest.fixture
def hostile_tree(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / FORGED_NAME).write_text(f"import subprocess\n{HOSTILE_LINE}\n")
    (tmp_path / NEWLINE_NAME).write_bytes(b"x\0\xff")  # skipped: named below, so noted on stderr
    return tree


@pytest.mark.parametrize("fmt, env", [
    ("text", {}),
    ("text", {"GITHUB_ACTIONS": "true"}),
    ("json", {"GITHUB_ACTIONS": "true"}),
    ("sarif", {"GITHUB_ACTIONS": "true"}),
    ("github", {"GITHUB_ACTIONS": "true"}),
])
def test_scanned_text_forges_no_workflow_command(hostile_tree, fmt, env):
    proc = run_zelvar("scan", "--format", fmt, ".", "../" + NEWLINE_NAME, cwd=hostile_tree, env=env)
    assert proc.returncode == 1, proc.stderr
    ours = ("::error file=", "::warning file=", "::notice ") if fmt == "github" else ()
    assert forged_commands(proc.stdout, ours) == []
    assert forged_commands(proc.stderr) == []
    assert "not scanned: ../bin\\n::add-mask::x.py" in proc.stderr
    assert "\x1b" not in proc.stdout + proc.stderr and "\x07" not in proc.stdout
    if fmt in ("json", "sarif"):  # the document still says what the file holds
        assert HOSTILE_LINE.split("  ")[1][:30] in json.dumps(json.loads(proc.stdout),
                                                              ensure_ascii=False)
    if fmt == "github":
        assert "file=%3A%3Aerror file=README.md%3A%3Aforged.py,line=2," in proc.stdout


def test_text_in_a_ci_log_is_paused_only_there(hostile_tree):
    plain = run_zelvar("scan", ".", cwd=hostile_tree).stdout
    paused = run_zelvar("scan", ".", cwd=hostile_tree, env={"GITHUB_ACTIONS": "true"}).stdout
    lines = paused.splitlines()
    token = lines[0].removeprefix("::stop-commands::")
    assert len(token) >= 32 and lines[-1] == f"::{token}::"
    assert lines[1:-2] == plain.splitlines()[:-1]  # all but the summary, whose time differs
    assert not plain.startswith("::stop-commands::")


@pytest.mark.parametrize("text, expected", [
    ("::error file=a::b", "\\x3a:error file=a::b"),
    ("   ::add-mask::v", "   \\x3a:add-mask::v"),
    ("a ##[set-output name=v]x", "a \\x23#[set-output name=v]x"),
    ("a :: b", "a :: b"),
    ("# [x] #[y]", "# [x] #[y]"),
])
def test_inert(text, expected):
    assert inert(text) == expected
    assert printable(text) == expected


@pytest.mark.parametrize("value", [
    {"a": "x ##[set-output name=v]y", "b": ["##[", "#", "[##["]},
    {"a": "\u2022 ##[x"},  # not ASCII
    {"a": "\udcff ##[x"},  # a lone surrogate: UTF-8 cannot hold it
    {"a": "# [x] #[y] ##"},
])
def test_inert_json_reads_the_same(value):
    text = json.dumps(value, ensure_ascii=False)
    out = "".join(inert_json([text[:5], text[5:], ""]))
    assert "##[" not in out and json.loads(out) == json.loads(text)


class _Finding:
    severity, line, confidence = "high", 3, "low,\n"
    rule_ids = ["R-1", "R,2"]
    file = "a\r\nb:c,d%.py"
    message = "m\n::error::x %0A \x1b[31m"
    references = ["REF\x07"]


def test_github_annotation_escapes_every_part():
    line = annotation(_Finding())
    assert "\n" not in line and "\r" not in line and "\x1b" not in line and "\x07" not in line
    assert line.startswith(
        "::error file=a%0D%0Ab%3Ac%2Cd%25.py,line=3,title=zelvar R-1%2C R%2C2 (high%2C low%2C%0A confidence)::")
    assert line.endswith("m%0A::error::x %250A \\x1b[31m [REF\\x07]")


@pytest.fixture
def hostile_rules(tmp_path):
    rules = tmp_path / "rules"
    rules.mkdir()
    (rules / "r.zelvar").write_text(
        "namespace: hostile\nversion: 1.0\nrules:\n"
        '  - id: "X-1\\e]0;owned\\a"\n'
        "    name: Forbidden word\n    severity: high\n    category: security\n"
        "    runtime_pattern: 'forbiddenword'\n    applies_to: [scan, audit]\n"
        '    message: "found\\n::error file=a::forged"\n'
        '    references: ["REF-1\\e[31m", "##[set-output name=v]x"]\n')
    (tmp_path / "a.py").write_text("x = 'forbiddenword'\n")
    return tmp_path


@pytest.mark.parametrize("command", [
    ("scan", "--no-packs", "--rules", "rules", "a.py"),
    ("audit", "--no-packs", "--rules", "rules", "-"),
])
def test_rule_file_text_is_shown_escaped(hostile_rules, command):
    proc = run_zelvar(*command, cwd=hostile_rules, stdin=b"forbiddenword")
    assert proc.returncode == 1, proc.stderr
    assert "X-1" in proc.stdout
    assert "\x1b" not in proc.stdout + proc.stderr and "\x07" not in proc.stdout
    assert forged_commands(proc.stdout) == [] and forged_commands(proc.stderr) == []


def test_the_progress_line_shows_its_label_escaped():
    # With --changed, the label can be a file name git reported.
    from zelvar.scan_command import ProgressLine

    class Terminal(io.StringIO):
        def isatty(self) -> bool:
            return True

    label = ProgressLine("a\x1b]0;x\x07\n::error::b", Terminal()).label
    assert "\x1b" not in label and "\x07" not in label and "\n" not in label
