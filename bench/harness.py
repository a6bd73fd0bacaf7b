"""Side-by-side timing for the benchmarks in this folder.

Each benchmark times our call and a peer doing the same job in the same
process and run, then prints one row: both times and the ratio peer/ours
(above 1 means we are faster). Timings are the best of several repeats of a
batch, which is the least noisy figure on a shared machine, or, for runs
long enough to feel the machine's load, medians of rounds in which the
contenders take turns (alternating_medians).
"""
from __future__ import annotations

import os
import shutil
import statistics
import subprocess
import threading
import time
from pathlib import Path
from typing import Callable


def _scanner_kinds() -> tuple[list[str], list[str]]:
    """Our scanner's default selection, from its one table of file kinds
    (src/scan/file_kinds.h), for the peers that must be told which files to
    read: extensions, and whole names or name prefixes as globs."""
    from zelvar import _native

    kinds = _native.file_kinds()
    return (kinds["engine_extensions"] + kinds["extensions"],
            kinds["names"] + [prefix + "*" for prefix in kinds["prefixes"]])


def __getattr__(name: str) -> list[str]:
    # Read on first use: a bench that runs where zelvar is not installed (a
    # peer's venv) still imports the rest of this module.
    if name in ("SCANNER_EXTENSIONS", "SCANNER_NAMES"):
        extensions, names = _scanner_kinds()
        globals().update(SCANNER_EXTENSIONS=extensions, SCANNER_NAMES=names)
        return extensions if name == "SCANNER_EXTENSIONS" else names
    raise AttributeError(name)
# Excluded folders, as whole path components.
SCANNER_EXCLUDED_DIRS = [".git", ".hg", ".svn", ".zelvar", "node_modules", "__pycache__", "target"]


def best_time(fn: Callable[[], object], *, number: int = 1, repeat: int = 5) -> float:
    """Best wall time of one call, in seconds, over `repeat` batches of `number` calls."""
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def best_with_setup(setup: Callable[[], object], fn: Callable[[], object], repeat: int) -> float:
    """Best wall time of one call of fn over `repeat` tries, each after an untimed setup()."""
    best = float("inf")
    for _ in range(repeat):
        setup()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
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


def alternating_medians(contenders: dict[str, Callable[[], object]], rounds: int = 7,
                        timer: dict[str, Callable[[], float]] | None = None) -> dict[str, float]:
    """Median wall time of each contender over `rounds` rounds, the contenders
    taking turns within each round (in a rotating order), so that a change in
    the machine's load hits all of them alike. A contender listed in `timer`
    reports its own time (a tool that times itself) instead of being timed
    here."""
    timer = timer or {}
    names = list(contenders)
    times: dict[str, list[float]] = {n: [] for n in names}
    for r in range(rounds):
        for n in names[r % len(names):] + names[:r % len(names)]:
            if n in timer:
                times[n].append(timer[n]())
                continue
            t0 = time.perf_counter()
            contenders[n]()
            times[n].append(time.perf_counter() - t0)
    return {n: statistics.median(v) for n, v in times.items()}


def baseline_module():
    """An older build of zelvar_core to measure beside this one, from the
    extension file that ZELVAR_BENCH_BASELINE names; None when unset. Loaded
    under the same name but kept out of sys.modules, so both live side by
    side in one process."""
    path = os.environ.get("ZELVAR_BENCH_BASELINE")
    if not path:
        return None
    import importlib.util
    spec = importlib.util.spec_from_file_location("zelvar_core", path)
    if spec is None or spec.loader is None:
        raise SystemExit(f"ZELVAR_BENCH_BASELINE={path}: not an extension module")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def unpack_head(git_dir: Path, dest: Path, *, utf8_only: bool = False) -> tuple[int, int]:
    """Writes the text files of a mirror's HEAD to dest, which appears whole or
    not at all: a blob holding a NUL byte in its first 8 KB is binary and left
    out (and, with utf8_only, one that is not UTF-8), as are blobs the mirror
    lacks (its largest files may be absent) and symbolic links. Returns the
    files written and the files listed."""
    git = ["git", f"--git-dir={git_dir}"]
    listing = subprocess.run([*git, "ls-tree", "-r", "-z", "HEAD"], capture_output=True, check=True).stdout
    entries = []
    for item in listing.split(b"\0"):
        if item:
            meta, _, path = item.partition(b"\t")
            mode, kind, sha = meta.split()
            if kind == b"blob" and mode in (b"100644", b"100755"):
                entries.append((sha, path.decode("utf-8", "surrogateescape")))
    part = dest.with_name(dest.name + ".part")
    shutil.rmtree(part, ignore_errors=True)
    part.mkdir(parents=True)
    batch = subprocess.Popen([*git, "cat-file", "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert batch.stdin is not None and batch.stdout is not None

    def ask() -> None:  # from a thread: the answers fill their pipe meanwhile
        assert batch.stdin is not None
        batch.stdin.write(b"".join(sha + b"\n" for sha, _ in entries))
        batch.stdin.close()

    asker = threading.Thread(target=ask)
    asker.start()
    written = 0
    for _, path in entries:
        header = batch.stdout.readline().split()
        if header[-1] == b"missing":
            continue
        body = batch.stdout.read(int(header[2]))
        batch.stdout.read(1)  # the newline after each object
        if b"\0" in body[:8192]:
            continue
        if utf8_only:
            try:
                body.decode("utf-8")
            except UnicodeDecodeError:
                continue
        target = part / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(body)
        written += 1
    asker.join()
    if batch.wait() != 0:
        raise RuntimeError(f"git cat-file failed in {git_dir}")
    part.rename(dest)
    return written, len(entries)
