"""Trees built to trip a walker: cycles, very deep chains, special files,
files that change under the scan, unreadable entries."""
import os
import stat
import subprocess
import sys

import pytest

import zelvar_core


def test_directory_link_cycle_in_governance_tree(engine, tmp_path):
    gov = tmp_path / "gov"
    (gov / "a" / "b").mkdir(parents=True)
    (gov / "a" / "b" / "r.zelvar").write_text(
        "namespace: n\nversion: 1\nrules:\n  - {id: R-1, name: n, severity: low}\n")
    os.symlink("../..", gov / "a" / "b" / "loop")
    os.symlink(".", gov / "self")
    result = engine.load_rules_from_dir(str(gov))
    assert result == {"total_rules_loaded": 1, "rule_ids": ["R-1"]}


def make_deep_chain(root, depth, leaf_name, leaf_text):
    """A chain of `depth` nested folders, made with relative steps so no path
    handed to the kernel grows past its limit."""
    fd = os.open(root, os.O_RDONLY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            nfd = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nfd
        leaf = os.open(leaf_name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(leaf, leaf_text.encode())
        os.close(leaf)
    finally:
        os.close(fd)


def remove_deep_chain(root):
    """Removes what make_deep_chain built, bottom up, without recursion (the
    test runner's own clean-up would recurse and overflow) and without a
    descriptor per level: it walks down and back up by changing directory."""
    here = os.getcwd()
    try:
        os.chdir(root)
        depth = 0
        while os.path.isdir("d"):
            os.chdir("d")
            depth += 1
        for _ in range(depth + 1):
            for name in os.listdir("."):
                if name != "d":
                    os.unlink(name)
            if os.path.isdir("d"):
                os.rmdir("d")
            os.chdir("..")
    finally:
        os.chdir(here)


@pytest.fixture
def deep_roots(tmp_path):
    roots = []
    yield roots
    for root in roots:
        remove_deep_chain(root)


@pytest.mark.parametrize("depth", [2_000, 100_000])
def test_very_deep_chain(engine, tmp_path, deep_roots, depth):
    root = tmp_path / "deep"
    root.mkdir()
    deep_roots.append(root)
    (root / "top.py").write_text("os.system('x')\n")
    (root / "top.zelvar").write_text(
        "namespace: n\nversion: 1\nrules:\n  - {id: TOP, name: n, severity: low}\n")
    make_deep_chain(root, depth, "deep.py", "os.system('y')\n")
    # Files far down have paths longer than the kernel accepts, so they can
    # only be skipped quietly; the point is that every walk ends, finds
    # what it can reach, and nothing crashes.
    assert engine.scan_directory(str(root))["total_files_scanned"] >= 1
    assert engine.scan_directory_detailed(str(root))["total_violations"] >= 1
    assert "TOP" in engine.load_rules_from_dir(str(root))["rule_ids"]


def test_special_files_are_never_opened(engine, tmp_path):
    root = tmp_path / "tree"
    root.mkdir()
    os.mkfifo(root / "pipe.py")  # opening this for reading would block forever
    (root / "real.py").write_text("x = 1\n")
    result = engine.scan_directory_detailed(str(root))
    assert result["total_files_scanned"] == 1
    gov = tmp_path / "gov"
    gov.mkdir()
    os.mkfifo(gov / "pipe.zelvar")
    assert engine.load_rules_from_dir(str(gov))["total_rules_loaded"] == 0


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads everything")
def test_unreadable_entries_are_skipped(engine, tmp_path):
    root = tmp_path / "tree"
    (root / "locked").mkdir(parents=True)
    (root / "locked" / "a.py").write_text("os.system('x')\n")
    (root / "secret.py").write_text("os.system('x')\n")
    (root / "ok.py").write_text("x = 1\n")
    os.chmod(root / "locked", 0)
    os.chmod(root / "secret.py", 0)
    try:
        assert engine.scan_directory(str(root))["total_files_scanned"] == 1
    finally:
        os.chmod(root / "locked", stat.S_IRWXU)
        os.chmod(root / "secret.py", stat.S_IRUSR | stat.S_IWUSR)


CHURN = """
import os, sys
root = sys.argv[1]
big = "os.system('x')\\n" + "y = 1\\n" * 200_000
i = 0
while True:
    p = os.path.join(root, f"f{i % 20}.py")
    with open(p, "w") as f:
        f.write(big)
    with open(p, "r+") as f:
        f.truncate(0)
    if i % 3 == 0:
        os.unlink(p)
    i += 1
"""


def test_files_changing_during_scans(engine, tmp_path):
    # Another process rewrites, truncates and deletes files while the scans
    # read them: a scan holds the GIL, so a thread of ours could not.
    root = tmp_path / "tree"
    root.mkdir()
    churn = subprocess.Popen([sys.executable, "-c", CHURN, str(root)])
    try:
        for _ in range(60):
            engine.scan_directory(str(root))
            engine.scan_directory_detailed(str(root))
    finally:
        churn.kill()
        churn.wait()


def test_two_gigabyte_single_line_in_bounded_memory(tmp_path):
    # A sparse file: 2 GiB of NUL bytes (valid UTF-8), one line, no finding.
    root = tmp_path / "big"
    root.mkdir()
    with open(root / "huge.py", "wb") as f:
        f.truncate(2 * 1024**3)
    code = (
        "import resource, sys, zelvar_core\n"
        "e = zelvar_core.ZelvarEngine()\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "s = e.scan_directory(sys.argv[1])\n"
        "d = e.scan_directory_detailed(sys.argv[1])\n"
        "after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "print(s['total_files_scanned'], s['total_lines_scanned'], d['total_violations'],"
        " (after - before) // 1024)\n"
    )
    out = subprocess.run([sys.executable, "-c", code, str(root)], cwd=tmp_path,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    files, lines, violations, grown_mib = map(int, out.stdout.split())
    assert (files, lines, violations) == (1, 1, 0)
    assert grown_mib < 256, f"peak memory grew by {grown_mib} MiB"
