"""Deliverers killed at random moments while other processes append: no
block may be lost or stored twice.

Appenders and deliverers are real processes sharing one journal; the test
kills deliverers with SIGKILL (in the middle of a snapshot, a hub
transaction or a journal rewrite, wherever they happen to be) and starts
new ones. Afterwards one last delivery runs, and the hub must hold every
appended block exactly once with nothing left pending."""
from __future__ import annotations

import json
import os
import random
import signal
import subprocess
import sys
import time

import pytest

from hub_fixtures import hub_url, pg_server  # noqa: F401  (fixtures)
from ledger_lines import JOURNAL
from zelvar.delivery import deliver, pending_count
from zelvar.hubs import open_hub

APPENDERS = 4
APPENDS_EACH = 2_500

APPENDER = """
import sys, time, zelvar_core
engine = zelvar_core.ZelvarEngine()
me, n = sys.argv[1], int(sys.argv[2])
sys.stdin.readline()  # start together
for i in range(n):
    engine.queue_dac_block(f"{me}-{i}", "2026-01-01T00:00:00Z", f"hash-{me}-{i}", f"sig-{me}-{i}")
    if i % 4 == 0:
        time.sleep(0.002)  # spread the appends over the deliverers' lives
"""

# Delivers in a loop until the stop file appears. Small rounds make many
# snapshots and journal rewrites per delivery, so that kills land in all of
# them.
DELIVERER = """
import os, sys, time
from zelvar.delivery import deliver
url, stop, batch, round_size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
while not os.path.exists(stop):
    deliver(url, batch_size=batch, round_size=round_size, host=f"deliverer-{os.getpid()}")
    time.sleep(0.003)
"""

# (batch size, round size) of each deliverer slot.
DELIVERER_SETTINGS = [(7, 60), (50, 400), (300, 2_000)]


def spawn(code: str, *args: str, **kw) -> subprocess.Popen:
    return subprocess.Popen([sys.executable, "-c", code, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **kw)


def test_killed_deliverers_lose_no_block_and_store_none_twice(in_tmp, hub_url):
    (in_tmp / ".zelvar").mkdir()
    open_hub(hub_url).close()  # the schema exists before the race starts
    stop = in_tmp / "stop"
    rng = random.Random(int.from_bytes(os.urandom(4), "little"))
    expected = {f"p{k}-{i}" for k in range(APPENDERS) for i in range(APPENDS_EACH)}

    def start_deliverer(slot: int) -> subprocess.Popen:
        batch, round_size = DELIVERER_SETTINGS[slot]
        return spawn(DELIVERER, hub_url, str(stop), str(batch), str(round_size))

    deliverers = [start_deliverer(slot) for slot in range(len(DELIVERER_SETTINGS))]
    appenders = [spawn(APPENDER, f"p{k}", str(APPENDS_EACH), stdin=subprocess.PIPE)
                 for k in range(APPENDERS)]
    time.sleep(0.3)  # deliverers are importing; let them reach their loops
    for p in appenders:
        p.stdin.write("go\n")
        p.stdin.flush()

    kills = 0
    deadline = time.monotonic() + 120
    try:
        while any(p.poll() is None for p in appenders):
            assert time.monotonic() < deadline, "appenders did not finish"
            time.sleep(rng.uniform(0.02, 0.25))
            slot = rng.randrange(len(deliverers))
            victim = deliverers[slot]
            if victim.poll() is None:
                victim.send_signal(signal.SIGKILL)
                kills += 1
            victim.communicate()
            assert victim.returncode in (0, -signal.SIGKILL), victim.stderr
            deliverers[slot] = start_deliverer(slot)
        for p in appenders:
            _, err = p.communicate(timeout=60)
            assert p.returncode == 0, err
    finally:
        stop.touch()
        try:
            for p in deliverers:
                try:
                    _, err = p.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    p.kill()
                    raise
                assert p.returncode in (0, -signal.SIGKILL), err
        finally:  # whatever failed above, nothing is left running
            for p in [*deliverers, *appenders]:
                if p.poll() is None:
                    p.kill()
                    p.wait()

    assert kills >= 5, "the deliverers were hardly ever killed"
    final = deliver(hub_url, batch_size=500)
    assert final.remaining == 0 and pending_count() == 0

    hub = open_hub(hub_url)
    try:
        stored = [block.entry_id for block in hub.blocks()]
    finally:
        hub.close()
    assert len(stored) == len(expected)  # exactly once each ...
    assert set(stored) == expected  # ... and every one of them

    # The journal holds each block at most once, all synced.
    lines = [json.loads(raw) for raw in JOURNAL.read_bytes().splitlines()]
    assert all(entry["is_synced"] for entry in lines)
    assert len({entry["entry_id"] for entry in lines}) == len(lines)
