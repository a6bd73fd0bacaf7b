"""Scans over files that change underneath them, and the boundary's
resource use over many calls."""
import os
import subprocess
import sys
import textwrap
import time
import tracemalloc

import pytest

from conftest import SANITIZED

MIB = 1 << 20

WRITER = textwrap.dedent(
    """
    import os, sys, time
    paths = sys.argv[1:]
    blobs = {p: open(p, "rb").read() for p in paths}
    end = time.monotonic() + 30
    while time.monotonic() < end:
        for p in paths:
            with open(p, "r+b") as f:
                f.truncate(0)           # the file vanishes under a reader
                f.write(blobs[p][: len(blobs[p]) // 3])
                f.flush()
                f.truncate(0)
                f.write(blobs[p])
    """
)


@pytest.mark.parametrize("threads", ["1", None])
def test_files_truncated_while_scanned(engine, tmp_path, monkeypatch, threads):
    """Another process keeps truncating and refilling the files while scans
    run over them in a loop: no crash (a mapped file would raise SIGBUS
    here), and every count stays within what the files ever held."""
    if threads:
        monkeypatch.setenv("ZELVAR_SCAN_THREADS", threads)
    small = b"x = 1\njailbreak\n" * 2000  # 32 KB, read in one piece
    big = (b"y = 2\n" * 60_000 + b"os.system(cmd)\n") * 6  # about 2 MiB, chunked
    paths = []
    for i in range(4):
        for name, blob in (("small", small), ("big", big)):
            p = tmp_path / f"{name}{i}.py"
            p.write_bytes(blob)
            paths.append(str(p))
    max_lines = 4 * (small.count(b"\n") + big.count(b"\n"))
    writer = subprocess.Popen([sys.executable, "-c", WRITER, *paths])
    try:
        deadline = time.monotonic() + (6 if not SANITIZED else 12)
        rounds = 0
        while time.monotonic() < deadline:
            s = engine.scan_directory(str(tmp_path))
            d = engine.scan_directory_detailed(str(tmp_path))
            for r in (s, d):
                assert 0 <= r["total_files_scanned"] <= 8
                assert 0 <= r["total_lines_scanned"] <= max_lines
            assert d["total_violations"] == len(d["violations"])
            for v in d["violations"]:
                assert v["line_content"] in ("jailbreak", "os.system(cmd)")
            rounds += 1
        assert rounds > 5
        assert writer.poll() is None, "the writer stopped early"
    finally:
        writer.kill()
        writer.wait()


def test_many_calls_do_not_grow_memory(engine, tmp_path):
    for i in range(20):
        (tmp_path / f"m{i}.py").write_text("jailbreak\nx = 1\nos.system(c)\n")
    for _ in range(50):
        engine.scan_directory_detailed(str(tmp_path))
        engine.scan_directory(str(tmp_path))
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(500):
            engine.scan_directory_detailed(str(tmp_path))
            engine.scan_directory(str(tmp_path))
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert grown < 64 * 1024
