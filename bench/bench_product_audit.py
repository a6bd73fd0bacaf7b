"""The product's awaitable audit (zelvar.Scanner.audit_async) against the
synchronous call, in one process.

Peers: `Scanner.audit` called directly (the floor an awaitable can reach),
and `loop.run_in_executor(None, scanner.audit, payload)` (what the awaitable
did for every size before it decided by size). Each figure is the median of
alternating batches; one call's time is a batch's time over its calls.

    bench/run.sh product_audit   (or .venv/bin/python bench/bench_product_audit.py)
"""
from __future__ import annotations

import asyncio
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from harness import fmt_time  # noqa: E402

from zelvar import RuleSet, Scanner  # noqa: E402
from zelvar.scanner import INLINE_AUDIT_BYTES  # noqa: E402

LINE = b"The agent replied with a summary of the order status and the next steps for the customer.\n"
ROUNDS = 15


def payload(size: int) -> bytes:
    return (LINE * (size // len(LINE) + 1))[:size]


def batch_size(size: int) -> int:
    return max(4, (256 * 1024) // max(size, 1024))


async def timed_rounds(scanner: Scanner, data: bytes, calls: int) -> dict[str, float]:
    loop = asyncio.get_running_loop()

    def sync() -> None:
        for _ in range(calls):
            scanner.audit(data)

    async def awaited() -> None:
        for _ in range(calls):
            await scanner.audit_async(data)

    async def executor() -> None:
        for _ in range(calls):
            await loop.run_in_executor(None, scanner.audit, data)

    async def concurrent() -> None:  # 64 awaits at once, `calls` times over
        for _ in range(max(1, calls // 64)):
            await asyncio.gather(*(scanner.audit_async(data) for _ in range(64)))

    samples: dict[str, list[float]] = {"sync": [], "audit_async": [], "run_in_executor": [],
                                       "64 concurrent": []}
    for _ in range(ROUNDS):
        t0 = time.perf_counter()
        sync()
        samples["sync"].append((time.perf_counter() - t0) / calls)
        for name, fn in (("audit_async", awaited), ("run_in_executor", executor)):
            t0 = time.perf_counter()
            await fn()
            samples[name].append((time.perf_counter() - t0) / calls)
        t0 = time.perf_counter()
        await concurrent()
        samples["64 concurrent"].append((time.perf_counter() - t0) / (max(1, calls // 64) * 64))
    return {name: statistics.median(values) for name, values in samples.items()}


def main() -> None:
    scanner = Scanner(RuleSet.load())
    scanner.audit(b"warm-up")
    print(f"\n## product awaitable audit against the synchronous call "
          f"(inline below {INLINE_AUDIT_BYTES // 1024} KB; {os.cpu_count()} logical cores)")
    print(f"{'payload':>8} {'audit':>12} {'audit_async':>12} {'executor':>12} {'64 concurrent':>14}"
          f"  {'async/sync':>10} {'executor/async':>15}")
    for size in (1024, 64 * 1024, INLINE_AUDIT_BYTES, 1024 * 1024):
        m = asyncio.run(timed_rounds(scanner, payload(size), batch_size(size)))
        print(f"{size // 1024:>6} KB {fmt_time(m['sync']):>12} {fmt_time(m['audit_async']):>12} "
              f"{fmt_time(m['run_in_executor']):>12} {fmt_time(m['64 concurrent']):>14}"
              f"  {m['audit_async'] / m['sync']:9.2f}x {m['run_in_executor'] / m['audit_async']:14.2f}x")


if __name__ == "__main__":
    main()
