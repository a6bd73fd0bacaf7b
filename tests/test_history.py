"""`zelvar scan --history` and `--staged`: keys in a repository's commits
and index, each blob read once, findings with the commit that brought them
in; outputs, baseline and errors as a tree scan has them."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from cli_support import assert_clean_failure, run_zelvar
from key_shapes import fill


def git(cwd: Path, *args: str, author: str = "Ada", date: str = "2024-03-05T10:00:00+00:00") -> str:
    env = {**os.environ, "GIT_AUTHOR_NAME": author, "GIT_AUTHOR_EMAIL": "a@example.invalid",
           "GIT_COMMITTER_NAME": "c", "GIT_COMMITTER_EMAIL": "c@example.invalid",
           "GIT_AUTHOR_DATE": date, "GIT_COMMITTER_DATE": date}
    return subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True, text=True,
                          env=env).stdout.strip()


def commit(repo: Path, files: dict[str, str | None], message: str, **who: str) -> str:
    """Writes (or, for None, deletes) files and commits them; the commit id."""
    for name, content in files.items():
        path = repo / name
        if content is None:
            path.unlink()
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content, encoding="utf-8")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "--allow-empty", "-m", message, **who)
    return git(repo, "rev-parse", "HEAD")


@pytest.fixture
def repo(tmp_path: Path) -> Path:
    path = tmp_path / "repo"
    path.mkdir()
    git(path, "init", "-q", "-b", "main")
    return path


def history_json(cwd: Path, *args: str, status: int | None = None) -> dict[str, Any]:
    proc = run_zelvar("scan", *args, "--format", "json", cwd=cwd)
    assert "Traceback" not in proc.stderr
    if status is not None:
        assert proc.returncode == status, proc.stderr
    report: dict[str, Any] = json.loads(proc.stdout)
    return report


def secrets_of(report: dict[str, Any]) -> list[dict[str, Any]]:
    return [f for f in report["findings"] if f["category"] == "secret"]


def test_deleted_key_is_found_with_the_commit_that_brought_it(repo: Path) -> None:
    key = fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"app.py": "x = 1\n"}, "start")
    introduced = commit(repo, {"settings.py": f'TOKEN = "{key}"\n'}, "add settings",
                        author="Grace", date="2024-04-01T12:00:00+00:00")
    commit(repo, {"app.py": "x = 2\n"}, "unrelated")
    commit(repo, {"settings.py": None}, "remove the key")
    # The tree no longer holds it; the history does.
    assert secrets_of(history_json(repo, ".", status=0)) == []
    report = history_json(repo, "--history", status=1)
    [finding] = secrets_of(report)
    assert finding["file"] == "settings.py" and finding["line"] == 1
    assert finding["commit"] == {"id": introduced, "author": "Grace",
                                 "date": "2024-04-01T12:00:00+00:00", "commits": 2}
    assert key not in json.dumps(report)  # masked as in a tree scan
    text = run_zelvar("scan", "--history", cwd=repo)
    assert text.returncode == 1
    assert f"introduced in {introduced[:12]} by Grace on 2024-04-01T12:00:00+00:00, in 2 commits" in text.stdout


@pytest.mark.parametrize("move, expected", [
    # The same blob at a second path: read once, reported at the first.
    ("copy", ["a/keys.py"]),
    ("rename", ["a/keys.py"]),
    # The key in another file (another blob): one finding per blob.
    ("other-file", ["a/keys.py", "b/other.py"]),
])
def test_a_key_moved_between_files_is_found_once_per_blob(repo: Path, move: str,
                                                          expected: list[str]) -> None:
    key = fill("ghp_{alnum:30}{crc32b62}")
    content = f'TOKEN = "{key}"\n'
    commit(repo, {"a/keys.py": content}, "one")
    if move == "copy":
        commit(repo, {"b/copy.py": content}, "copy")
    elif move == "rename":
        commit(repo, {"a/keys.py": None, "b/moved.py": content}, "move")
    else:
        commit(repo, {"a/keys.py": None, "b/other.py": f'# settings\nKEY = "{key}"\n'}, "move")
    report = history_json(repo, "--history", status=1)
    assert [f["file"] for f in secrets_of(report)] == expected


def test_a_line_kept_through_many_versions_is_one_finding(repo: Path) -> None:
    """Ten versions of a file, each a blob of its own, hold the same key line:
    one finding, carried by every commit, with the first commit's id."""
    key = fill("ghp_{alnum:30}{crc32b62}")
    first = commit(repo, {"conf.py": f'TOKEN = "{key}"\nv = 0\n'}, "v0")
    for version in range(1, 10):
        commit(repo, {"conf.py": f'TOKEN = "{key}"\nv = {version}\n'}, f"v{version}")
    report = history_json(repo, "--history", status=1)
    [finding] = secrets_of(report)
    assert finding["commit"]["id"] == first and finding["commit"]["commits"] == 10
    assert report["summary"]["files_scanned"] == 10  # each blob read once


def test_range_scans_only_the_commits_of_a_pull_request(repo: Path) -> None:
    old, new = fill("ghp_{alnum:30}{crc32b62}"), fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"old.py": f'T = "{old}"\n'}, "base")
    git(repo, "branch", "base")
    added = commit(repo, {"new.py": f'T = "{new}"\n'}, "feature")
    report = history_json(repo, "--history", "base..HEAD", status=1)
    assert [(f["file"], f["commit"]["id"]) for f in secrets_of(report)] == [("new.py", added)]
    # Every reference: both.
    report = history_json(repo, "--history", status=1)
    assert sorted(f["file"] for f in secrets_of(report)) == ["new.py", "old.py"]


def test_bare_repository(repo: Path, tmp_path: Path) -> None:
    key = fill("ghp_{alnum:30}{crc32b62}")
    introduced = commit(repo, {"k.py": f'T = "{key}"\n'}, "key")
    commit(repo, {"k.py": None}, "gone")
    bare = tmp_path / "bare.git"
    subprocess.run(["git", "clone", "-q", "--bare", str(repo), str(bare)], check=True)
    report = history_json(tmp_path, "--history", str(bare), status=1)
    [finding] = secrets_of(report)
    assert finding["file"] == f"{bare}/k.py" and finding["commit"]["id"] == introduced
    assert_clean_failure(run_zelvar("scan", "--staged", str(bare)), "--staged needs a work tree")


def test_staged_reads_the_index_not_the_work_tree(repo: Path) -> None:
    key, other = fill("ghp_{alnum:30}{crc32b62}"), fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"app.py": "x = 1\n"}, "start")
    (repo / "staged.py").write_text(f'T = "{key}"\n')
    git(repo, "add", "staged.py")
    (repo / "staged.py").write_text("clean = True\n")  # edited after staging
    (repo / "unstaged.py").write_text(f'T = "{other}"\n')  # never staged
    report = history_json(repo, "--staged", status=1)
    [finding] = secrets_of(report)
    assert finding["file"] == "staged.py" and finding["commit"]["id"] == ""
    git(repo, "reset", "-q")
    assert secrets_of(history_json(repo, "--staged", status=0)) == []


def test_baseline_of_the_tree_accepts_the_key_in_history(repo: Path) -> None:
    """Fingerprints leave the commit out: a key the tree's baseline accepts is
    accepted in every commit that carries it, and SARIF's equal the tree's."""
    key = fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"conf.py": f'TOKEN = "{key}"\n'}, "key")
    commit(repo, {"conf.py": f'TOKEN = "{key}"\nmore = 1\n'}, "edit")
    run_zelvar("scan", ".", "--write-baseline", "baseline.json", cwd=repo)
    tree = history_json(repo, ".", status=1)
    history = history_json(repo, "--history", status=1)
    assert [f["fingerprint"] for f in tree["findings"]] == [f["fingerprint"] for f in history["findings"]]
    accepted = run_zelvar("scan", "--history", "--baseline", "baseline.json", cwd=repo)
    assert accepted.returncode == 0, accepted.stdout
    sarif = json.loads(run_zelvar("scan", "--history", "--format", "sarif", cwd=repo).stdout)
    [result] = [r for r in sarif["runs"][0]["results"] if "secret" == r["properties"]["category"]]
    assert result["properties"]["commit"]["commits"] == 2
    assert list(result["partialFingerprints"].values()) == [tree["findings"][0]["fingerprint"]]


@pytest.mark.parametrize("args, status", [
    (["--select", "secret"], 1),
    (["--ignore", "secret"], 0),
    (["--fail-on", "critical"], 1),
    (["--exclude", "conf.py"], 0),
    (["--format", "github"], 1),
])
def test_selection_and_gate_as_for_tree_scans(repo: Path, args: list[str], status: int) -> None:
    key = fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"conf.py": f'TOKEN = "{key}"\n'}, "key")
    commit(repo, {"conf.py": None}, "gone")
    proc = run_zelvar("scan", "--history", *args, cwd=repo)
    assert proc.returncode == status, proc.stdout + proc.stderr
    if "github" in args:
        assert proc.stdout.startswith("::error file=conf.py,line=1,") and "introduced in" in proc.stdout


def test_ignore_files_of_the_work_tree_apply_by_path(repo: Path) -> None:
    key = fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"fixtures/conf.py": f'TOKEN = "{key}"\n', ".zelvarignore": "fixtures/\n"}, "key")
    assert secrets_of(history_json(repo, "--history", status=0)) == []
    assert len(secrets_of(history_json(repo, "--history", "--no-ignore", status=1))) == 1


@pytest.mark.parametrize("args, where, needle", [
    (["--history"], "plain", "needs a git repository"),
    (["--history", "nope..HEAD"], "repo", "not a commit in this repository: nope"),
    (["--history=--output=x"], "repo", "not a revision range"),
    (["--history", "main --all"], "repo", "not a revision range"),
    (["--history", "--changed"], "repo", "cannot be combined"),
    (["--history", "--staged"], "repo", "cannot be combined"),
    (["--history", "HEAD", ".", "b"], "repo", "scans one repository"),
    (["--history"], "no-git", "needs git, which is not installed"),
])
def test_bad_input_exits_2(repo: Path, tmp_path: Path, args: list[str], where: str, needle: str) -> None:
    commit(repo, {"a.py": "x = 1\n"}, "one")
    (repo / "b").mkdir()
    plain = tmp_path / "plain"
    plain.mkdir()
    env = None
    if where == "no-git":
        env = {"PATH": str(tmp_path / "empty")}
    proc = run_zelvar("scan", *args, cwd=plain if where == "plain" else repo, env=env)
    assert_clean_failure(proc, needle)


def _fast_import(repo: Path, commits: int, body_bytes: int, key_at: int, key_until: int, key: str) -> None:
    """A linear history of `commits` commits, each rewriting one of ten
    files with a distinct body of about `body_bytes`; keys.py holds `key`
    from commit `key_at` until `key_until` deletes it. Written to git as it
    is made: this process stays small."""
    filler = "".join(f"line_{i} = {i * 7919 % 10007}\n" for i in range(body_bytes // 16))
    proc = subprocess.Popen(["git", "fast-import", "--quiet"], cwd=repo, stdin=subprocess.PIPE)
    assert proc.stdin is not None
    for n in range(commits):
        body = f"# version {n}\n{filler}".encode()
        out = [b"commit refs/heads/main\n",
               f"author A <a@example.invalid> {1700000000 + n} +0000\n".encode(),
               f"committer A <a@example.invalid> {1700000000 + n} +0000\n".encode(),
               b"data 2\nc\n",
               f"M 100644 inline f{n % 10}.py\ndata {len(body)}\n".encode() + body + b"\n"]
        if n == key_at:
            blob = f'TOKEN = "{key}"\n'.encode()
            out.append(f"M 100644 inline keys.py\ndata {len(blob)}\n".encode() + blob + b"\n")
        if n == key_until:
            out.append(b"D keys.py\n")
        out.append(b"\n")
        proc.stdin.write(b"".join(out))
    proc.stdin.close()
    assert proc.wait(timeout=600) == 0


def test_ten_thousand_commits_in_bounded_memory(repo: Path) -> None:
    """10,000 distinct blobs of 20 KB (200 MB of history) are each read once,
    and the process holds far less than the history's bytes."""
    key = fill("ghp_{alnum:30}{crc32b62}")
    _fast_import(repo, 10_000, 20_000, key_at=4_000, key_until=6_500, key=key)
    # The peak of this process's own memory (VmHWM: getrusage's maxrss
    # keeps the peak of the process it was forked from).
    code = ("import sys\nfrom zelvar.cli import main\n"
            "status = main(sys.argv[1:])\n"
            "peak = [l for l in open('/proc/self/status') if l.startswith('VmHWM:')][0].split()[1]\n"
            "sys.stderr.write(f'maxrss={peak}\\n')\n"
            "sys.exit(status)\n")
    proc = subprocess.run([sys.executable, "-c", code, "scan", "--history", "--format", "json",
                           "--select", "secret"], cwd=repo, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 1, proc.stderr
    report = json.loads(proc.stdout)
    assert report["summary"]["files_scanned"] == 10_001  # every f*.py version, and keys.py
    [finding] = report["findings"]
    assert finding["file"] == "keys.py" and finding["commit"]["commits"] == 2_500
    peak_kb = int(proc.stderr.rsplit("maxrss=", 1)[1].split()[0])
    # The history's blobs hold 200 MB; the scan holds one per worker.
    assert peak_kb < 120 * 1024, peak_kb


@pytest.mark.skipif(shutil.which("git") is None, reason="needs git")
def test_history_log_reader_keeps_merges_and_skips_links(repo: Path) -> None:
    """A blob brought in by a merge (conflict resolution) is seen; a link's
    target and a deleted file are not read."""
    key = fill("ghp_{alnum:30}{crc32b62}")
    commit(repo, {"a.py": "x = 1\n"}, "one")
    git(repo, "checkout", "-q", "-b", "side")
    commit(repo, {"a.py": "x = 2\n"}, "side")
    git(repo, "checkout", "-q", "main")
    commit(repo, {"a.py": "x = 3\n"}, "main")
    subprocess.run(["git", "merge", "-q", "side"], cwd=repo, capture_output=True)
    (repo / "a.py").write_text(f'T = "{key}"\n')
    os.symlink("a.py", repo / "link.py")
    merge = commit(repo, {}, "merge with the key")
    report = history_json(repo, "--history", status=1)
    assert [(f["file"], f["commit"]["id"]) for f in secrets_of(report)] == [("a.py", merge)]
