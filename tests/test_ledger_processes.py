"""The journal shared by several processes, and flushes killed half-way.

These run real child processes against one journal: the lock beside the
journal must keep every block, and the rename-based flush must leave a whole
journal whenever a process dies."""
from __future__ import annotations

import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
from collections import Counter

import pytest

import zelvar_core
from ledger_lines import JOURNAL, line, read_entries

APPENDERS = 8
APPENDS_EACH = 5_000
FLUSHERS = 3

APPENDER = """
import sys, zelvar_core
engine = zelvar_core.ZelvarEngine()
me, n = sys.argv[1], int(sys.argv[2])
sys.stdin.readline()  # start together
for i in range(n):
    engine.queue_dac_block(f"{me}-{i}", "2026-01-01T00:00:00Z", f"hash-{me}-{i}", "sig")
"""

# Flushes until told to stop; after each flush it checks that the journal,
# read as one snapshot, never holds an entry twice. Prints its total.
FLUSHER = r"""
import json, os, sys, zelvar_core
from collections import Counter
engine = zelvar_core.ZelvarEngine()
stop = sys.argv[1]
total = flushes = 0
while True:
    last = os.path.exists(stop)
    total += engine.flush_offline_queue()
    flushes += 1
    with open(".zelvar/ledger.journal", "rb") as f:
        data = f.read()
    # Appends go on meanwhile: a line being written has no line feed yet.
    ids = Counter(json.loads(raw)["entry_id"] for raw in data.split(b"\n")[:-1])
    twice = [k for k, v in ids.items() if v > 1]
    if twice:
        print("DUPLICATE", twice[:5], flush=True)
        sys.exit(1)
    if last:
        break
print(json.dumps({"total": total, "flushes": flushes}), flush=True)
"""


def spawn(code: str, *args: str, **kw) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


def test_appends_and_flushes_from_many_processes_lose_nothing(in_tmp):
    (in_tmp / ".zelvar").mkdir()
    stop = in_tmp / "stop"
    appenders = [spawn(APPENDER, f"p{k}", str(APPENDS_EACH), stdin=subprocess.PIPE) for k in range(APPENDERS)]
    flushers = [spawn(FLUSHER, str(stop)) for _ in range(FLUSHERS)]
    for p in appenders:
        p.stdin.write("go\n")
        p.stdin.flush()
    for p in appenders:
        _, err = p.communicate(timeout=240)
        assert p.returncode == 0, err
    stop.touch()
    results = []
    for p in flushers:
        out, err = p.communicate(timeout=240)
        assert p.returncode == 0, out + err
        results.append(json.loads(out))
    assert all(r["flushes"] > 1 for r in results)

    pending = zelvar_core.ZelvarEngine().get_pending_ledger_count()
    total = APPENDERS * APPENDS_EACH
    assert sum(r["total"] for r in results) + pending == total

    # Every line of the final journal is whole and each entry is there once.
    entries = read_entries()
    ids = Counter(e["entry_id"] for e in entries)
    assert max(ids.values(), default=1) == 1
    assert sum(1 for e in entries if not e["is_synced"]) == pending
    for e in entries:
        who, i = e["entry_id"].split("-")
        assert e["chain_hash"] == f"hash-{who}-{i}"


# ---- crash during a flush -----------------------------------------------------

ENTRIES = 100_000
KILLS = 50

CHILD = """
import sys, zelvar_core
engine = zelvar_core.ZelvarEngine()
print("ready", flush=True)
sys.stdin.readline()
engine.flush_offline_queue()
print("done", flush=True)
sys.stdin.readline()
"""


@pytest.fixture(scope="module")
def big_journal(tmp_path_factory):
    """A 100,000-entry journal (some already synced, one bad line) and the
    exact bytes a completed flush must leave."""
    folder = tmp_path_factory.mktemp("big")
    rows, flushed = [], []
    for i in range(ENTRIES):
        synced = i % 10 == 0
        args = (f"blk-{i:06d}", "2026-12-14T18:00:00Z", f"{i:064x}", "ab" * 64)
        rows.append(line(*args, synced))
        if not synced:
            flushed.append(line(*args, True))
    rows.insert(500, b"{torn\n")
    original = folder / "original"
    original.write_bytes(b"".join(rows))
    return original, b"".join(flushed), ENTRIES - ENTRIES // 10


def test_flush_killed_at_random_moments_leaves_a_whole_journal(in_tmp, big_journal):
    original, after_flush, pending = big_journal
    before = original.read_bytes()
    (in_tmp / ".zelvar").mkdir()
    rng = random.Random(20261214)

    # Time one whole flush so that the kills spread over it.
    shutil.copyfile(original, JOURNAL)
    child = spawn(CHILD, stdin=subprocess.PIPE)
    assert child.stdout.readline() == "ready\n"
    t0 = time.perf_counter()
    child.stdin.write("go\n")
    child.stdin.flush()
    assert child.stdout.readline() == "done\n"
    span = time.perf_counter() - t0
    child.kill()
    child.wait()

    outcomes = Counter()
    for _ in range(KILLS):
        shutil.copyfile(original, JOURNAL)
        child = spawn(CHILD, stdin=subprocess.PIPE)
        assert child.stdout.readline() == "ready\n"
        child.stdin.write("go\n")
        child.stdin.flush()
        time.sleep(rng.uniform(0, span * 1.1))
        os.kill(child.pid, signal.SIGKILL)
        child.wait()
        child.stdout.close()
        child.stderr.close()
        child.stdin.close()

        data = JOURNAL.read_bytes()
        if data == before:
            outcomes["old"] += 1
        else:
            assert data == after_flush  # the new journal, whole
            outcomes["new"] += 1

        # The next flush works and finds every block the killed one had not finished with.
        engine = zelvar_core.ZelvarEngine()
        assert engine.flush_offline_queue() == (pending if data == before else 0)
        assert not JOURNAL.with_name("ledger.journal.tmp").exists()
    assert outcomes["old"] + outcomes["new"] == KILLS
    print("kill outcomes:", dict(outcomes))
