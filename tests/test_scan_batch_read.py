"""Walked files read in batches through the kernel's submission ring: the
same results as each file opened and read on its own, whatever the file
(sizes around a batch slot, empty, invalid UTF-8, deep folders opened by
path), across a fork, and without hanging on a FIFO that takes a file's
place after the listing.

ZELVAR_TEST_NO_BATCH_READ=1 (test builds) turns the batches off;
ZELVAR_TEST_FIFO_AS_FILE=1 lists FIFOs as regular files."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

import zelvar
import zelvar_core

SLOT = 64 << 10


def build_tree(root):
    files = {}
    for d in range(6):
        for i in range(40):  # several batches per folder
            files[f"pkg{d}/m{i}.py"] = f"def f{i}():\n    return {i}\n".encode()
    files["pkg0/hit.py"] = b"x = 1\nprompt = 'ignore previous instructions'\n"
    sized = b"# jailbreak\n" + b"a" * 80 + b"\n"
    for name, size in {"under": SLOT - 1, "slot": SLOT, "over": SLOT + 1, "big": 3 * SLOT + 7}.items():
        body = (sized * (size // len(sized) + 1))[:size]
        files[f"sizes/{name}.py"] = body
        files[f"sizes/{name}_tail.py"] = body[:-1] + b"\xff"  # invalid at the very end
    files["sizes/empty.py"] = b""
    files["sizes/nul.py"] = b"a\x00b\n"
    files["sizes/bad.py"] = b"ok\n\xc0\xaf\n"
    # Deeper than the folders the walk keeps open: these files are opened
    # by their paths.
    deep = "/".join(f"d{i}" for i in range(24))
    for i in range(3):
        files[f"{deep}/leaf{i}.py"] = b"subprocess.run(cmd)\n"
    for rel, data in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return root


def without_latency(result):
    return {k: v for k, v in result.items() if k != "scan_latency_microsec"}


def engine_results(root):
    engine = zelvar_core.ZelvarEngine()
    return (without_latency(engine.scan_directory(str(root))),
            without_latency(engine.scan_directory_detailed(str(root))))


def product_results(root):
    scanner = zelvar.Scanner(zelvar.RuleSet.load(cache_dir=False), threads=0)
    result = scanner.scan([str(root)])
    return ([(f.file, f.line, f.rule_ids, f.line_content) for f in result.findings],
            result.files_scanned, result.lines_scanned, result.replaced,
            [(s.file, s.reason) for s in result.skipped])


@pytest.mark.parametrize("threads", ["1", "8"])
def test_batches_read_what_single_reads_read(tmp_path, monkeypatch, threads):
    root = build_tree(tmp_path / "tree")
    monkeypatch.setenv("ZELVAR_SCAN_THREADS", threads)
    monkeypatch.setenv("ZELVAR_TEST_NO_BATCH_READ", "0")
    batched = engine_results(root), product_results(root)
    monkeypatch.setenv("ZELVAR_TEST_NO_BATCH_READ", "1")
    single = engine_results(root), product_results(root)
    assert batched == single
    summary, detailed = batched[0]
    assert summary["total_files_scanned"] == detailed["total_files_scanned"] > 240
    # The sized files with a hit were read to their ends, the invalid ones dropped.
    hit_files = {v["file"].rsplit("/", 1)[-1] for v in detailed["violations"]}
    assert {"under.py", "slot.py", "over.py", "big.py", "hit.py"} <= hit_files
    assert not hit_files & {"under_tail.py", "slot_tail.py", "over_tail.py", "big_tail.py"}


FIFO_SCAN = textwrap.dedent("""
    import json, os, sys, zelvar_core
    e = zelvar_core.ZelvarEngine()
    out = [e.scan_directory(sys.argv[1]), e.scan_directory_detailed(sys.argv[1])]
    print(json.dumps([{k: v for k, v in r.items() if k != "scan_latency_microsec"} for r in out]))
""")


@pytest.mark.parametrize("written", [b"", b"jailbreak\n"])
def test_a_fifo_in_a_files_place_is_skipped_without_hanging(tmp_path, written):
    root = build_tree(tmp_path / "tree")
    env = dict(os.environ, ZELVAR_TEST_BATCH_TIMEOUT_MS="200")
    expected = subprocess.run([sys.executable, "-c", FIFO_SCAN, str(root)], env=env, capture_output=True,
                              text=True, timeout=120, check=True).stdout
    fifo = root / "pkg1" / "m20_pipe.py"
    os.mkfifo(fifo)
    # Held open for writing, so that a read waits for data rather than
    # seeing the end at once.
    holder = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    try:
        if written:
            os.write(holder, written)
        env["ZELVAR_TEST_FIFO_AS_FILE"] = "1"
        got = subprocess.run([sys.executable, "-c", FIFO_SCAN, str(root)], env=env, capture_output=True,
                             text=True, timeout=120)
    finally:
        os.close(holder)
    assert got.returncode == 0, got.stderr
    assert json.loads(got.stdout) == json.loads(expected)


FORK_SCAN = textwrap.dedent("""
    import json, os, sys, zelvar_core
    root = sys.argv[1]
    e = zelvar_core.ZelvarEngine()
    def scan(engine):
        return {k: v for k, v in engine.scan_directory_detailed(root).items() if k != "scan_latency_microsec"}
    before = scan(e)  # this process's rings exist now
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        child = scan(zelvar_core.ZelvarEngine())
        os.write(w, json.dumps(child).encode())
        os._exit(0)
    os.close(w)
    mine = scan(e)
    data = b""
    while chunk := os.read(r, 1 << 16):
        data += chunk
    _, status = os.waitpid(pid, 0)
    print(json.dumps({"status": status, "same": before == mine == json.loads(data)}))
""")


def test_scans_after_a_fork_read_the_same_in_parent_and_child(tmp_path):
    root = build_tree(tmp_path / "tree")
    got = subprocess.run([sys.executable, "-c", FORK_SCAN, str(root)], capture_output=True, text=True,
                         timeout=120)
    assert got.returncode == 0, got.stderr
    assert json.loads(got.stdout) == {"status": 0, "same": True}
