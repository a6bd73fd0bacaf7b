"""The README's adoption instructions work as written: its configuration
example is accepted, and its pre-commit configuration, run by pre-commit
itself in a repository with old findings, lets old findings through and
stops a commit with a new one."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
import yaml

from cli_support import REPO, documentation, run_zelvar

README = documentation()


def blocks(language: str, after: str) -> list[str]:
    """The fenced blocks of `language` in the README section titled `after`."""
    section = README[README.index(after):]
    section = section[:section.index("\n## ", 1)] if "\n## " in section[1:] else section
    found = []
    fence = f"```{language}\n"
    while fence in section:
        section = section[section.index(fence) + len(fence):]
        found.append(section[:section.index("```")])
    return found


def test_readme_configuration_example_is_accepted(in_tmp):
    [example] = blocks("toml", "### Adopting zelvar in a repository with history")
    (in_tmp / "pyproject.toml").write_text(example)
    proc = run_zelvar("config", "--json", cwd=in_tmp)
    assert proc.returncode == 0, proc.stderr
    assert "tool.zelvar" in example


def test_readme_pre_commit_configurations_use_the_repositorys_hook():
    [hook] = yaml.safe_load((REPO / ".pre-commit-hooks.yaml").read_text())
    local, remote = (yaml.safe_load(text) for text in blocks("yaml", "## pre-commit"))
    [local_hook] = local["repos"][0]["hooks"]
    assert {k: local_hook[k] for k in ("id", "entry", "files")} \
        == {k: hook[k] for k in ("id", "entry", "files")}
    assert remote["repos"][0]["hooks"] == [{"id": hook["id"]}]


def git(cwd: Path, *args: str, env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    return subprocess.run(["git", *args], cwd=cwd, capture_output=True, text=True, env=env,
                          timeout=300)


@pytest.mark.skipif(shutil.which("git") is None, reason="needs git")
def test_readme_pre_commit_flow_with_a_baseline(in_tmp):
    pytest.importorskip("pre_commit")
    bin_dir = str(Path(sys.executable).parent)
    env = {**os.environ, "PATH": bin_dir + os.pathsep + os.environ["PATH"],
           "PRE_COMMIT_HOME": str(in_tmp / ".pre-commit-cache"), "GIT_AUTHOR_NAME": "t",
           "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t"}
    env.pop("NO_COLOR", None)
    repo = in_tmp / "repo"
    repo.mkdir()
    (repo / "agent.py").write_text('import subprocess\nsubprocess.run(cmd)\n')
    (repo / "pyproject.toml").write_text('[project]\nname = "shop"\n')
    local = blocks("yaml", "## pre-commit")[0]
    (repo / ".pre-commit-config.yaml").write_text(local)
    assert git(repo, "init", "-q", "-b", "main", env=env).returncode == 0

    # The README's console session, command by command.
    [session] = blocks("console", "## pre-commit")
    for line in session.splitlines():
        if line.startswith("$ "):
            proc = subprocess.run(["bash", "-c", line[2:]], cwd=repo, env=env,
                                  capture_output=True, text=True, timeout=120)
            assert proc.returncode == 0, (line, proc.stderr)
    assert subprocess.run([bin_dir + "/pre-commit", "install"], cwd=repo, env=env,
                          capture_output=True).returncode == 0
    first = git(repo, "commit", "-q", "-m", "adopt zelvar", env=env)
    assert first.returncode == 0, first.stdout + first.stderr

    # Old findings moved down: the commit goes through.
    (repo / "agent.py").write_text('"""Agent."""\nimport subprocess\nsubprocess.run(cmd)\n')
    git(repo, "add", "agent.py", env=env)
    moved = git(repo, "commit", "-q", "-m", "docstring", env=env)
    assert moved.returncode == 0, moved.stdout + moved.stderr

    # A new finding stops the commit, and the hook says where.
    (repo / "tool.py").write_text('import os\nos.system("rm -rf " + build_dir)\n')
    git(repo, "add", "tool.py", env=env)
    blocked = git(repo, "commit", "-q", "-m", "new tool", env=env)
    assert blocked.returncode != 0
    assert "tool.py" in blocked.stdout + blocked.stderr
