"""The walk and file selection behind both scans: which files are read, how
their paths are formed, links, loops, special files, and walk order."""
import os
import subprocess
import sys
import textwrap

import pytest


def write(root, rel, data=b"x = 1\n"):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def files_of(engine, root):
    """The scanned file paths, in walk order: every test file holds one
    matching line, so the detailed scan lists each file once."""
    return [v["file"] for v in engine.scan_directory_detailed(root)["violations"]]


def preorder(root):
    """Reference walk: pre-order, directory listing order, no links."""
    out = []

    def rec(d):
        with os.scandir(d) as it:
            for e in it:
                p = os.path.join(d, e.name)
                if e.is_dir(follow_symlinks=False):
                    rec(p)
                elif e.is_file(follow_symlinks=False):
                    out.append(p)

    rec(root)
    return out


MARK = b"jailbreak\n"


SELECTION_CASES = [
    ("app.py", True),
    ("App.PY", True),
    ("x.Json", True),
    ("m.C", True),
    ("a.b.Ts", True),
    ("..py", True),  # the last "." is not the first character
    ("x.\u212at", True),  # KELVIN SIGN lower-cases to "k": ".kt"
    ("x.\u212aTS", True),
    ("POLICY.ZELVAR", True),
    (".venv/lib/mod.py", True),
    (".vscode/settings.json", True),
    (".hidden/deep/.x.sh", True),
    ("Makefile", False),
    (".bashrc", False),
    (".py", False),
    ("x.", False),
    ("archive.tar.gz", False),
    ("notes.txt", False),
    ("x.pyc", False),
    ("x.pyi", False),
    ("x.\u0130", False),  # lower-cases to "i" plus a combining dot
    ("x.p\u0443", False),  # Cyrillic u, no lower-case ASCII form
    (".github/workflows/ci.yml", False),
    (".gitignore.py", False),
    ("node_modules/pkg/index.js", False),
    ("__pycache__/m.py", False),
    ("target/main.rs", False),
    ("targets/main.rs", False),
    ("retarget.py", False),
    ("policy.zelvar", False),
    (".zelvar/x.py", False),
    (".git/hooks/pre-commit.sh", False),
]


# Neutral ids: tmp_path is named after the test id, and a "target" in it
# would exclude every file.
@pytest.mark.parametrize(
    "rel, selected", SELECTION_CASES, ids=[f"case{i}" for i in range(len(SELECTION_CASES))]
)
def test_selection_table(engine, tmp_path, rel, selected):
    root = tmp_path / "tree"
    write(str(root), rel, MARK)
    write(str(root), "always.py", MARK)
    got = files_of(engine, str(root))
    expected = [os.path.join(str(root), "always.py")]
    if selected:
        expected.append(os.path.join(str(root), rel))
    assert sorted(got) == sorted(expected)


def test_root_path_containing_fragment_selects_nothing(engine, tmp_path):
    root = tmp_path / "my-target-dir"
    write(str(root), "a.py", MARK)
    assert engine.scan_directory(str(root))["total_files_scanned"] == 0


@pytest.mark.parametrize("root", ["", "does/not/exist", "\0nul"])
def test_missing_or_empty_root_scans_nothing(engine, root):
    for result in (engine.scan_directory(root), engine.scan_directory_detailed(root)):
        assert result["total_files_scanned"] == 0
        assert result["total_lines_scanned"] == 0
        assert result["scan_latency_microsec"] >= 0
    assert engine.scan_directory_detailed(root)["violations"] == []


def test_root_is_a_file(engine, in_tmp):
    write(str(in_tmp), "pkg/mod.py", b"a\njailbreak\n")
    write(str(in_tmp), "pkg/readme.txt", b"jailbreak\n")
    for root in ("pkg/mod.py", "./pkg/../pkg/mod.py"):
        r = engine.scan_directory_detailed(root)
        assert (r["total_files_scanned"], r["total_lines_scanned"]) == (1, 2)
        assert r["violations"][0]["file"] == root  # exactly as given
    assert engine.scan_directory("pkg/readme.txt")["total_files_scanned"] == 0


@pytest.mark.parametrize(
    "root, prefix", [("src", "src/"), ("src/", "src/"), ("./src", "./src/"), ("src//", "src//")]
)
def test_paths_are_formed_from_the_root_as_given(engine, in_tmp, root, prefix):
    write(str(in_tmp), "src/a/b.py", MARK)
    assert files_of(engine, root) == [prefix + "a/b.py"]


@pytest.mark.parametrize("hide_dtype", ["0", "1"])
def test_links_are_never_followed_below_the_root(engine, tmp_path, monkeypatch, hide_dtype):
    monkeypatch.setenv("ZELVAR_TEST_HIDE_DTYPE", hide_dtype)
    outside = tmp_path / "outside"
    write(str(outside), "secret.py", MARK)
    write(str(outside), "sub/deep.py", MARK)
    root = tmp_path / "root"
    write(str(root), "real.py", MARK)
    os.symlink(outside / "secret.py", root / "link_to_file.py")
    os.symlink(outside / "sub", root / "link_to_dir")
    os.symlink(root, root / "loop")  # a cycle, were links followed
    os.symlink("missing.py", root / "dangling.py")
    assert files_of(engine, str(root)) == [str(root / "real.py")]


def test_root_link_to_directory_is_walked_root_link_to_file_is_not(engine, tmp_path):
    real = tmp_path / "real"
    write(str(real), "a.py", MARK)
    write(str(real), "d/b.py", MARK)
    os.symlink(real, tmp_path / "alias")
    os.symlink(real / "a.py", tmp_path / "file_alias.py")
    alias = str(tmp_path / "alias")
    assert sorted(files_of(engine, alias)) == [alias + "/a.py", alias + "/d/b.py"]
    assert engine.scan_directory(str(tmp_path / "file_alias.py"))["total_files_scanned"] == 0


def test_symlink_loop_as_root_and_inside(engine, tmp_path):
    os.symlink(tmp_path / "b", tmp_path / "a")
    os.symlink(tmp_path / "a", tmp_path / "b")
    assert engine.scan_directory(str(tmp_path / "a"))["total_files_scanned"] == 0
    d = tmp_path / "d"
    write(str(d), "x.py", MARK)
    os.symlink("..", d / "up")
    assert engine.scan_directory(str(d))["total_files_scanned"] == 1


@pytest.mark.parametrize("hide_dtype", ["0", "1"])
def test_fifo_and_device_in_the_tree_are_never_opened(engine, tmp_path, monkeypatch, hide_dtype):
    monkeypatch.setenv("ZELVAR_TEST_HIDE_DTYPE", hide_dtype)
    root = tmp_path / "root"
    write(str(root), "ok.py", MARK)
    os.mkfifo(root / "pipe.py")  # opening it for reading would block forever
    try:
        os.mknod(root / "null.py", 0o600 | 0o020000, os.makedev(1, 3))
    except (PermissionError, OSError):
        pass
    assert files_of(engine, str(root)) == [str(root / "ok.py")]
    # A FIFO as the root itself is not a directory or regular file either.
    assert engine.scan_directory(str(root / "pipe.py"))["total_files_scanned"] == 0


def test_non_utf8_file_names_become_replacement_characters(engine, tmp_path):
    root = os.fsencode(str(tmp_path))
    for name in (b"\xff.py", b"ok\xe2\x82.py", b"x.p\xffy"):
        with open(os.path.join(root, name), "wb") as f:
            f.write(MARK)
    got = sorted(files_of(engine, str(tmp_path)))
    base = str(tmp_path) + "/"
    # A truncated sequence is one maximal subpart: one U+FFFD, not two.
    assert got == sorted([base + "\ufffd.py", base + "ok\ufffd.py"])


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any directory")
def test_unreadable_directory_is_dropped_silently(engine, tmp_path):
    write(str(tmp_path), "a.py", MARK)
    write(str(tmp_path), "locked/b.py", MARK)
    os.chmod(tmp_path / "locked", 0)
    try:
        assert files_of(engine, str(tmp_path)) == [str(tmp_path / "a.py")]
    finally:
        os.chmod(tmp_path / "locked", 0o755)


def build_wide_deep_tree(root):
    """Files at every level of a 40-deep chain, with siblings on both sides
    of each subdirectory so that listing order and pre-order both show."""
    d = root
    for depth in range(40):
        write(d, f"f{depth}_a.py", MARK)
        write(d, f"s{depth}/leaf.py", MARK)
        write(d, f"f{depth}_z.py", MARK)
        d = os.path.join(d, f"d{depth}")
        os.makedirs(d)
    for i in range(200):
        write(root, f"flat/{i % 7}/{i}.py", MARK)
    # A directory whose listing takes several reads, with deep chains inside:
    # when the first chain forces it closed, its unread entries span those
    # reads (twenty chains, as the listing order is the file system's hash).
    big = os.path.join(root, "big")
    for i in range(3000):
        write(big, f"module_with_a_long_name_{i:05d}.py", MARK)
    for j in range(20):
        write(big, "/".join(f"c{j}_{k}" for k in range(12)) + "/end.py", MARK)


@pytest.mark.parametrize("threads", ["1", "2", "7", None])
def test_walk_order_is_preorder_in_listing_order_for_any_worker_count(
    engine, tmp_path, monkeypatch, threads
):
    root = str(tmp_path / "tree")
    build_wide_deep_tree(root)
    if threads is None:
        monkeypatch.delenv("ZELVAR_SCAN_THREADS", raising=False)
    else:
        monkeypatch.setenv("ZELVAR_SCAN_THREADS", threads)
    expected = preorder(root)
    assert files_of(engine, root) == expected
    assert engine.scan_directory(root)["total_files_scanned"] == len(expected)


# ZELVAR_TEST_HIDE_DTYPE (test builds only) makes every listed entry's type
# unknown, as some file systems report it, so the stat fallback runs too.
@pytest.mark.parametrize("hide_dtype", ["0", "1"])
def test_deep_tree_stays_within_ten_directory_handles(tmp_path, hide_dtype):
    """With the descriptor limit just above what ten open directories and
    one file need, a 40-deep tree must still be walked completely."""
    root = str(tmp_path / "tree")
    build_wide_deep_tree(root)
    expected = preorder(root)
    script = textwrap.dedent(
        """
        import os, resource, sys, zelvar_core
        os.chdir(sys.argv[2])
        engine = zelvar_core.ZelvarEngine()
        base = len(os.listdir("/proc/self/fd")) - 1
        limit = base + 11
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        r = engine.scan_directory_detailed(sys.argv[1])
        for v in r["violations"]:
            print(v["file"])
        """
    )
    env = dict(os.environ, ZELVAR_SCAN_THREADS="1", ZELVAR_TEST_HIDE_DTYPE=hide_dtype)
    out = subprocess.run(
        [sys.executable, "-c", script, root, str(tmp_path)],
        env=env, capture_output=True, text=True, check=True,
    ).stdout.splitlines()
    assert out == expected


def test_scans_agree_and_repeat(engine, tmp_path):
    root = str(tmp_path)
    build_wide_deep_tree(root)
    write(root, "bad.py", b"\xff jailbreak\n")
    write(root, "empty.py", b"")
    s1, s2 = engine.scan_directory(root), engine.scan_directory(root)
    d = engine.scan_directory_detailed(root)
    assert list(s1) == ["total_files_scanned", "total_lines_scanned", "scan_latency_microsec"]
    assert s1["total_files_scanned"] == s2["total_files_scanned"] == d["total_files_scanned"]
    assert s1["total_lines_scanned"] == s2["total_lines_scanned"] == d["total_lines_scanned"]
    assert d["total_files_scanned"] == len(preorder(root)) - 1  # bad.py is not counted


def build_generated_tree(root, seed=17):
    """A random tree mixing everything the per-file step tells apart: files
    with and without hits, empty files, invalid UTF-8, CRLF, files larger
    than one read buffer with hits near the end, unselected names and
    excluded folders, in wide and deep directories."""
    import random

    rng = random.Random(seed)
    lines = [b"x = 1", b"  jailbreak  ", b"os.system(cmd)", b"", b"\tclient.chat.create(m)",
             b"key = 'x'", b"ignore previous instructions", "\u00e9t\u00e9".encode()]
    dirs = [root]
    for i in range(120):
        parent = rng.choice(dirs)
        name = rng.choice(["pkg", "src", "lib", ".hidden", "node_modules", "d"]) + str(i)
        dirs.append(os.path.join(parent, name))
    for i in range(900):
        d = rng.choice(dirs)
        ext = rng.choice(["py", "py", "js", "json", "txt", "RS"])
        kind = rng.random()
        if kind < 0.05:
            data = b""
        elif kind < 0.1:
            data = b"jailbreak\n\xff\xfe\n"
        elif kind < 0.13:
            data = b"y = 2\r\n" * 200_000 + b"os.popen(x)\r\njailbreak"  # over 1 MiB
        else:
            sep = b"\r\n" if rng.random() < 0.2 else b"\n"
            data = sep.join(rng.choice(lines) for _ in range(rng.randint(1, 60)))
        write(d, f"f{i}.{ext}", data)


@pytest.mark.parametrize("threads", ["2", "8", None])
def test_results_with_one_worker_equal_results_with_many(engine, tmp_path, monkeypatch, threads):
    root = str(tmp_path / "gen")
    build_generated_tree(root)

    def both_scans():
        d = engine.scan_directory_detailed(root)
        s = engine.scan_directory(root)
        del d["scan_latency_microsec"], s["scan_latency_microsec"]
        return d, s

    monkeypatch.setenv("ZELVAR_SCAN_THREADS", "1")
    serial = both_scans()
    if threads is None:
        monkeypatch.delenv("ZELVAR_SCAN_THREADS")
    else:
        monkeypatch.setenv("ZELVAR_SCAN_THREADS", threads)
    for _ in range(3):  # a different interleaving each time
        assert both_scans() == serial
    detailed, summary = serial
    assert detailed["total_violations"] > 100 and summary["total_files_scanned"] > 300
    assert summary["total_files_scanned"] == detailed["total_files_scanned"]
