"""What the wheel's layout costs on disk and at import: this source tree
against an earlier revision, each installed with `pip install .` into a
fresh venv (bench/data/layout/, rebuilt when the revision changes).

    .venv/bin/python bench/bench_layout.py [REVISION] [--scan DIR]

REVISION is a commit, e.g. the one before a change of layout; HEAD without
it (bench/run.sh), which shows what the uncommitted change does. With
--scan, also the whole process of `zelvar scan DIR --format json` (wall
and CPU time: the CPU time is the steadier figure on a loaded machine).

Prints the installed native files of each (the extension modules and the
libraries beside them) and the median import times of fresh processes,
taken in turns, with the ratio this tree / REVISION (below 1: smaller or
faster now)."""
from __future__ import annotations

import io
import os
import resource
import statistics
import subprocess
import sys
import tarfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
DATA = REPO / "bench" / "data" / "layout"
RUNS = 41
TIMED_IMPORT = ("import sys, time\nt0 = time.perf_counter()\n"
                "for m in sys.argv[1:]: __import__(m)\nprint(time.perf_counter() - t0)")
CASES = (("zelvar_core",), ("zelvar._native",), ("zelvar_core", "zelvar._native"))


def install(name: str, source: Path) -> Path:
    """A fresh venv with `source` installed (rebuilt each run: pip's own
    build folder keeps the rebuild of an unchanged tree short)."""
    env_dir = DATA / name
    python = env_dir / "bin" / "python"
    subprocess.run([sys.executable, "-m", "venv", "--clear", str(env_dir)], check=True)
    env = dict(os.environ, ZELVAR_TEST_HOOKS="OFF", ZELVAR_SANITIZE="OFF",
               CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "3"))
    subprocess.run([str(python), "-m", "pip", "install", "-q", str(source)], check=True, env=env)
    return python


def source_of(revision: str) -> Path:
    """The tree of `revision` (git archive), or of the working tree for "."."""
    if revision == ".":
        return REPO
    commit = subprocess.run(["git", "-C", str(REPO), "rev-parse", revision], check=True,
                            capture_output=True, text=True).stdout.strip()
    dest = DATA / f"src-{commit[:12]}"
    if not dest.is_dir():
        archive = subprocess.run(["git", "-C", str(REPO), "archive", commit], check=True,
                                 capture_output=True).stdout
        with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
            tar.extractall(dest, filter="data")
    return dest


def native_files(python: Path) -> dict[str, int]:
    code = "import sysconfig; print(sysconfig.get_paths()['platlib'])"
    site = Path(subprocess.run([str(python), "-c", code], check=True, capture_output=True,
                               text=True).stdout.strip())
    return {str(p.relative_to(site)): p.stat().st_size
            for p in sorted(site.glob("zelvar*/**/*.so*")) + sorted(site.glob("zelvar*.so"))}


def import_time(python: Path, modules: tuple[str, ...]) -> float:
    out = subprocess.run([str(python), "-c", TIMED_IMPORT, *modules], cwd=DATA, check=True,
                         capture_output=True, text=True).stdout
    return float(out)


def scan_times(python: Path, tree: str) -> tuple[float, float]:
    """(wall, CPU) seconds of one `zelvar scan` process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run([str(python.parent / "zelvar"), "scan", tree, "--format", "json"], cwd=DATA,
                   capture_output=True, check=False)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main() -> None:
    args = sys.argv[1:]
    tree = None
    if "--scan" in args:
        at = args.index("--scan")
        if at + 1 >= len(args):
            sys.exit(__doc__)
        tree = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) > 1:
        sys.exit(__doc__)
    DATA.mkdir(parents=True, exist_ok=True)
    revision = args[0] if args else "HEAD"
    pythons = {"before": install("before", source_of(revision)),
               "now": install("now", source_of("."))}
    sizes = {name: native_files(python) for name, python in pythons.items()}
    for name, files in sizes.items():
        print(f"{name}: " + ", ".join(f"{path} {size / 1e6:.2f} MB" for path, size in files.items()))
    before, now = (sum(sizes[n].values()) for n in ("before", "now"))
    print(f"installed native size: before {before / 1e6:.2f} MB, now {now / 1e6:.2f} MB, "
          f"now/before {now / before:.2f}")
    for case in CASES:
        samples: dict[str, list[float]] = {name: [] for name in pythons}
        for _ in range(RUNS):  # in turns, so that load on the machine hits both alike
            for name, python in pythons.items():
                samples[name].append(import_time(python, case))
        b, n = (statistics.median(samples[k]) * 1e3 for k in ("before", "now"))
        print(f"import {' + '.join(case):30s} before {b:5.2f} ms  now {n:5.2f} ms  "
              f"now/before {n / b:.2f}")
    if tree is not None:
        runs: dict[str, list[tuple[float, float]]] = {name: [] for name in pythons}
        for _ in range(RUNS // 2):
            for name, python in pythons.items():
                runs[name].append(scan_times(python, tree))
        for i, what in enumerate(("wall", "CPU")):
            b, n = (statistics.median(r[i] for r in runs[k]) * 1e3 for k in ("before", "now"))
            print(f"zelvar scan {tree} ({what}): before {b:.1f} ms  now {n:.1f} ms  "
                  f"now/before {n / b:.2f}")


if __name__ == "__main__":
    main()
