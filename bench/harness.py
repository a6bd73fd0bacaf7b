"""Side-by-side timing for the benchmarks in this folder.

Each benchmark times our call and a peer doing the same job in the same
process and run, then prints one row: both times and the ratio peer/ours
(above 1 means we are faster). Timings are the best of several repeats of a
batch, which is the least noisy figure on a shared machine.
"""
from __future__ import annotations

import os
import time
from typing import Callable


def best_time(fn: Callable[[], object], *, number: int = 1, repeat: int = 5) -> float:
    """Best wall time of one call, in seconds, over `repeat` batches of `number` calls."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def auto_number(fn: Callable[[], object], target_s: float = 0.2) -> int:
    """A batch size that makes one batch last about `target_s`."""
    t0 = time.perf_counter()
    fn()
    once = max(time.perf_counter() - t0, 1e-7)
    return max(1, int(target_s / once))


def fmt_time(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.2f} ns"


class Table:
    def __init__(self, title: str, peer: str) -> None:
        self.title = title
        self.peer = peer
        print(f"\n## {title}   (peer: {peer}; {os.cpu_count()} logical cores)")
        print(f"{'case':<40} {'zelvar_core':>12} {peer:>14} {'peer/ours':>10}")

    def row(self, case: str, ours_s: float, peer_s: float) -> float:
        ratio = peer_s / ours_s if ours_s > 0 else float("inf")
        print(f"{case:<40} {fmt_time(ours_s):>12} {fmt_time(peer_s):>14} {ratio:>9.1f}x")
        return ratio

    def compare(self, case: str, ours: Callable[[], object], peer: Callable[[], object],
                repeat: int = 5) -> float:
        n = auto_number(ours)
        m = auto_number(peer)
        return self.row(case, best_time(ours, number=n, repeat=repeat),
                        best_time(peer, number=m, repeat=repeat))
