"""Delivering the journal to a hub, beside the obvious Python delivery.

Peer: the loop an application writes around the engine alone (the loop that
loses blocks appended while it runs): read the journal with the json module,
send the pending blocks to the hub, then flush_offline_queue(). Both send
through the same hub code (same statement, same batches, one transaction
per batch), so the ratio shows what the journal side costs: ours snapshots
under the lock, computes block keys natively and marks exactly what the
hub confirmed; the peer parses in Python and marks everything.

Rows:
- blocks delivered per second to each hub (SQLite file; PostgreSQL server
  on loopback, started by the benchmark with fsync on), per batch size;
- append latency (p50, p99, p99.9) of an application appending about
  6,000 blocks a second, alone and while a delivery loop runs in another
  process: ours, then the peer's.

    bench/run.sh delivery
"""
from __future__ import annotations

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests"))
from harness import best_with_setup, fmt_time  # noqa: E402
from pg_server import PgServer  # noqa: E402

import zelvar_core  # noqa: E402
from zelvar.delivery import deliver  # noqa: E402
from zelvar.hubs import Block, open_hub  # noqa: E402

BLOCKS = 50_000
BATCH_SIZES = (100, 1_000, 10_000)
APPENDS = 20_000
APPEND_PAUSE_S = 0.0001
JOURNAL = Path(".zelvar") / "ledger.journal"


def write_journal(path: Path, n: int) -> None:
    with open(path, "w", encoding="utf-8") as f:
        for i in range(n):
            f.write(f'{{"entry_id":"blk-{i:08d}","timestamp_utc":"2026-12-14T18:00:00Z",'
                    f'"chain_hash":"{i:064x}","signature":"{i:0128x}","is_synced":false}}\n')


def python_key(*texts: str) -> str:
    h = hashlib.sha256()
    for text in texts:
        data = text.encode("utf-8")
        h.update(len(data).to_bytes(8, "big") + data)
    return h.hexdigest()


def peer_deliver(engine, hub, batch_size: int) -> int:
    """The obvious delivery: read, send, flush."""
    blocks = []
    if not JOURNAL.exists():
        return 0
    with open(JOURNAL, "rb") as f:
        for raw in f:
            try:
                entry = json.loads(raw)
            except ValueError:
                continue
            if isinstance(entry, dict) and entry.get("is_synced") is False:
                texts = (entry["entry_id"], entry["timestamp_utc"], entry["chain_hash"],
                         entry["signature"])
                blocks.append(Block(python_key(*texts), *texts))
    for start in range(0, len(blocks), batch_size):
        hub.store(blocks[start:start + batch_size], "bench-host")
    engine.flush_offline_queue()
    return len(blocks)


def empty_hub(url: str) -> None:
    hub = open_hub(url)  # creates the schema on first use
    hub.close()
    if url.startswith("sqlite:"):
        import sqlite3

        with sqlite3.connect(url[len("sqlite:///"):]) as db:
            db.execute("DELETE FROM dac_blocks")
        db.close()
    else:
        import psycopg

        with psycopg.connect(url, autocommit=True) as db:
            db.execute("TRUNCATE dac_blocks")


def throughput(engine, master: Path, hubs: dict[str, str]) -> None:
    print(f"\n## Delivery of {BLOCKS:,} pending blocks   (peer: read with json, send, "
          f"flush; {os.cpu_count()} logical cores)")
    print(f"{'hub, batch size':<24} {'ours':>11} {'blocks/s':>10} {'peer':>11} {'blocks/s':>10} "
          f"{'peer/ours':>10}")
    for name, url in hubs.items():
        for batch in BATCH_SIZES:
            def setup():
                shutil.copyfile(master, JOURNAL)
                empty_hub(url)

            def ours():
                report = deliver(url, batch_size=batch)
                assert (report.delivered, report.remaining) == (BLOCKS, 0)

            def peer():
                hub = open_hub(url)
                try:
                    assert peer_deliver(engine, hub, batch) == BLOCKS
                finally:
                    hub.close()

            ours_s = best_with_setup(setup, ours, 3)
            peer_s = best_with_setup(setup, peer, 3)
            print(f"{name + ', ' + format(batch, ','):<24} {fmt_time(ours_s):>11} "
                  f"{BLOCKS / ours_s:>10,.0f} {fmt_time(peer_s):>11} {BLOCKS / peer_s:>10,.0f} "
                  f"{peer_s / ours_s:>9.2f}x")


OUR_LOOP = """
import os, sys
from zelvar.delivery import deliver
while not os.path.exists(sys.argv[2]):
    deliver(sys.argv[1], batch_size=1000)
"""

PEER_LOOP = """
import os, sys
sys.path.insert(0, sys.argv[3])
import zelvar_core
from bench_delivery import peer_deliver
from zelvar.hubs import open_hub
engine = zelvar_core.ZelvarEngine()
hub = open_hub(sys.argv[1])
while not os.path.exists(sys.argv[2]):
    peer_deliver(engine, hub, 1000)
"""


def append_latencies(engine) -> list[float]:
    args = ("2026-12-14T18:00:00Z", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            "ab" * 64)
    out = []
    for i in range(APPENDS):
        t0 = time.perf_counter()
        engine.queue_dac_block(f"app-{i}", *args)
        out.append(time.perf_counter() - t0)
        time.sleep(APPEND_PAUSE_S)
    return out


def percentile(values: list[float], p: float) -> float:
    return statistics.quantiles(values, n=1000, method="inclusive")[int(p * 10) - 1]


def append_cost(engine, url: str) -> None:
    print(f"\n## Append latency, {APPENDS:,} appends at about 6,000 a second, "
          f"while a delivery loop runs in another process (SQLite hub)")
    print(f"{'delivery running':<24} {'p50':>11} {'p99':>11} {'p99.9':>11} {'max':>11}")
    for label, loop in (("none", None), ("ours", OUR_LOOP), ("peer", PEER_LOOP)):
        JOURNAL.unlink(missing_ok=True)
        empty_hub(url)
        stop = Path("stop")
        stop.unlink(missing_ok=True)
        worker = None
        if loop is not None:
            worker = subprocess.Popen([sys.executable, "-c", loop, url, str(stop), str(HERE)])
            time.sleep(1.0)  # let it reach its loop
        try:
            lat = append_latencies(engine)
        finally:
            stop.touch()
            if worker is not None:
                worker.wait(timeout=120)
        print(f"{label:<24} {fmt_time(percentile(lat, 50)):>11} {fmt_time(percentile(lat, 99)):>11} "
              f"{fmt_time(percentile(lat, 99.9)):>11} {fmt_time(max(lat)):>11}")


def main() -> None:
    server = PgServer(durable=True)
    server.start()
    try:
        with tempfile.TemporaryDirectory(prefix="bench_delivery_") as tmp:
            os.chdir(tmp)
            engine = zelvar_core.ZelvarEngine()
            master = Path(tmp) / "master.journal"
            write_journal(master, BLOCKS)
            hubs = {"sqlite": f"sqlite:///{tmp}/hub.db",
                    "postgresql": server.create_database("bench")}
            throughput(engine, master, hubs)
            append_cost(engine, hubs["sqlite"])
    finally:
        server.stop()


if __name__ == "__main__":
    main()
