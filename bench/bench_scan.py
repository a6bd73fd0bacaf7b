"""Source-tree scans side by side with ripgrep.

Tree: the interpreter's standard library (without site-packages and the
byte-code caches) copied ten times, built once under bench/data/scan-trees.
ripgrep gets its best case: its own parallel walk, --no-ignore --hidden -a -c,
one -e per pattern, and globs that select exactly our files (checked with
rg --files); its times are whole processes.

Also printed: the floor (opening, reading and closing the same files in
parallel from a small C++ program, no walk, no matching) and the scaling of
walk plus reading over 200,000 small files from one worker to eight.

Every wall time is the median of rounds in which all contenders take turns;
the user-mode processor time of each (all threads) is printed too, as it
changes much less with the machine's load.
With ZELVAR_BENCH_BASELINE naming an older build's zelvar_core extension
file, that build is measured in the same rounds ("baseline" rows).

    bench/run.sh scan        (or .venv/bin/python bench/bench_scan.py)
    ZELVAR_BENCH_BASELINE=old/zelvar_core.abi3.so bench/run.sh scan
"""
from __future__ import annotations

import os
import resource
import shutil
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Table, alternating_medians, baseline_module, fmt_time  # noqa: E402
from peer_patterns import PATTERNS  # noqa: E402

import zelvar_core  # noqa: E402

EXTENSIONS = ("c h py ts js go rs cc cs rb kt sh tsx jsx cpp cxx hpp php kts zsh yml "
              "bash yaml json swift scala zelvar").split()
FRAGMENTS = [".git", ".zelvar", "node_modules", "__pycache__", "target"]
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "scan-trees")
ROUNDS = int(os.environ.get("ZELVAR_BENCH_ROUNDS", "7"))

# Globs equal to our selection: an extension compared case-insensitively, and
# no fragment anywhere (a fragment holds no "/", so it lies inside one path
# component, which a basename glob sees; the root holds none).
RG_GLOBS = [a for e in EXTENSIONS for a in ("--iglob", f"*.{e}")] + \
           [a for f in FRAGMENTS for a in ("-g", f"!*{f}*")]
RG_BASE = ["rg", "--no-ignore", "--hidden", "-a", "-c", "--no-messages"]

FLOOR_CPP = r"""
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
int main(int argc, char** argv) {
  std::vector<std::string> paths;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) paths.push_back(line);
  unsigned threads = argc > 2 ? std::stoi(argv[2]) : std::thread::hardware_concurrency();
  int rounds = argc > 3 ? std::stoi(argv[3]) : 1;
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        std::unique_ptr<char[]> buf(new char[1 << 20]);
        for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
          int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          while (read(fd, buf.get(), 1 << 20) > 0) {}
          close(fd);
        }
      });
    for (auto& th : pool) th.join();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::printf("%.9f\n", best);
}
"""


def selected(path: str) -> bool:
    if any(f in path for f in FRAGMENTS):
        return False
    name = os.path.basename(path)
    dot = name.rfind(".")
    return dot > 0 and name[dot + 1:].lower() in EXTENSIONS


def our_selection(root: str) -> list[str]:
    out = []
    for d, dirs, files in os.walk(root):
        out += [p for p in (os.path.join(d, f) for f in files)
                if not os.path.islink(p) and selected(p)]
    return out


def build_stdlib_tree(dest: str, copies: int = 10) -> None:
    src = sysconfig.get_paths()["stdlib"]
    ignore = shutil.ignore_patterns("site-packages", "__pycache__")
    for i in range(copies):
        shutil.copytree(src, os.path.join(dest, f"copy{i}"), symlinks=True, ignore=ignore)


def build_small_tree(dest: str, files: int = 200_000, per_dir: int = 1000) -> None:
    body = "def f(x):\n    return x + 1\n\n# small module\nVALUE = 42\n" * 3
    for i in range(files):
        d = os.path.join(dest, f"d{i // per_dir:04d}")
        if i % per_dir == 0:
            os.makedirs(d)
        with open(os.path.join(d, f"m{i}.py"), "w") as f:
            f.write(body)


def run_rg(args: list[str]) -> None:
    # 0: matches, 1: none; 2 is an error, which must not pass for a fast run.
    code = subprocess.run(args, stdout=subprocess.DEVNULL).returncode
    if code not in (0, 1):
        sys.exit(f"ripgrep failed with exit code {code}")


def compile_floor(workdir: str) -> str:
    src = os.path.join(workdir, "floor.cpp")
    exe = os.path.join(workdir, "floor")
    with open(src, "w") as f:
        f.write(FLOOR_CPP)
    subprocess.run(["g++", "-O2", "-std=c++17", "-pthread", src, "-o", exe], check=True)
    return exe


def floor_time(exe: str, listing: str, threads: int | None = None) -> float:
    args = [exe, listing] + ([str(threads)] if threads else [])
    return float(subprocess.run(args, capture_output=True, text=True, check=True).stdout)


def cpu_time(fn, children: bool = False, runs: int = 3) -> float:
    """User-mode processor seconds (every thread) of one call of fn, the mean
    of `runs` calls after one to warm up: this process's own, or with
    `children` its subprocesses' (the peers run as subprocesses). Kernel time
    is left out: opening and closing files spins on locks for longer the
    busier the machine is."""
    who = resource.RUSAGE_CHILDREN if children else resource.RUSAGE_SELF
    fn()
    before = resource.getrusage(who)
    for _ in range(runs):
        fn()
    after = resource.getrusage(who)
    return (after.ru_utime - before.ru_utime) / runs


def with_threads(n: int | None, fn):
    def call():
        old = os.environ.get("ZELVAR_SCAN_THREADS")
        if n is None:
            os.environ.pop("ZELVAR_SCAN_THREADS", None)
        else:
            os.environ["ZELVAR_SCAN_THREADS"] = str(n)
        try:
            return fn()
        finally:
            if old is None:
                os.environ.pop("ZELVAR_SCAN_THREADS", None)
            else:
                os.environ["ZELVAR_SCAN_THREADS"] = old
    return call


def cached_tree(name: str, build) -> str:
    """A benchmark tree under bench/data (git-ignored), built once: the
    trees take seconds to write and are only read."""
    root = os.path.join(DATA, name)
    done = root + ".complete"
    if not os.path.exists(done):
        shutil.rmtree(root, ignore_errors=True)
        build(root)
        open(done, "w").close()
    return root


def engines():
    """(label, engine) for this build and, when ZELVAR_BENCH_BASELINE names
    an older build's extension, that one too."""
    out = [("zelvar_core", zelvar_core.ZelvarEngine())]
    old = baseline_module()
    if old is not None:
        out.append(("baseline", old.ZelvarEngine()))
    return out


def bench_stdlib(work: str, exe: str) -> None:
    root = cached_tree("stdlib10", build_stdlib_tree)
    targets = our_selection(root)
    rg_files = subprocess.run(["rg", "--files", "--no-ignore", "--hidden", *RG_GLOBS, root],
                              capture_output=True, text=True).stdout.splitlines()
    size = sum(os.path.getsize(p) for p in targets)
    print(f"stdlib x10: {len(targets)} selected files, {size / 1e6:.0f} MB; "
          f"rg --files with the globs lists {len(rg_files)}")
    if len(rg_files) != len(targets):
        sys.exit("the ripgrep globs do not select the same files")
    contenders = engines()
    first = None
    for label, engine in contenders:
        r = engine.scan_directory_detailed(root)
        got = (r["total_files_scanned"], r["total_lines_scanned"], r["violations"])
        first = first or got
        if got != first:
            sys.exit(f"{label}: the detailed scan differs from this build's")
    print(f"detailed scan: {first[0]} files read (the rest are not valid UTF-8), "
          f"{first[1]} lines, {len(first[2])} findings")

    listing = os.path.join(work, "targets.txt")
    with open(listing, "w") as f:
        f.write("\n".join(targets) + "\n")
    # Debian's ripgrep rejects a backslash before a quotation mark inside a
    # bracketed set; there it only stands for the quotation mark itself.
    rg_texts = [p.replace('\\"', '"') for p in PATTERNS]
    rg_patterns = RG_BASE + [a for p in rg_texts for a in ("-e", p)] + RG_GLOBS + [root]
    rg_lines = RG_BASE + ["-e", ""] + RG_GLOBS + [root]
    runs = {}
    for label, engine in contenders:
        runs[f"{label} detailed"] = lambda e=engine: e.scan_directory_detailed(root)
        runs[f"{label} summary"] = lambda e=engine: e.scan_directory(root)
    runs["rg 8 patterns"] = lambda: run_rg(rg_patterns)
    runs["rg -e ''"] = lambda: run_rg(rg_lines)
    runs["floor"] = None
    m = alternating_medians(runs, rounds=ROUNDS, timer={"floor": lambda: floor_time(exe, listing)})

    t = Table(f"scan, Python stdlib copied 10 times (medians of {ROUNDS} alternating rounds)",
              "ripgrep")
    for label, _ in contenders:
        t.row(f"{label}: detailed vs rg 8 patterns", m[f"{label} detailed"], m["rg 8 patterns"])
        t.row(f"{label}: summary vs rg -e '' (lines)", m[f"{label} summary"], m["rg -e ''"])
    t = Table("the same files against the floor (parallel open+read+close, no walk)", "floor")
    for label, _ in contenders:
        t.row(f"{label}: scan_directory_detailed", m[f"{label} detailed"], m["floor"])
        t.row(f"{label}: scan_directory", m[f"{label} summary"], m["floor"])

    # User-mode processor time depends much less than wall time on what else
    # the machine runs: it shows the work each contender does itself.
    cpu = {name: cpu_time(fn, children=name.startswith("rg")) for name, fn in runs.items() if fn is not None}
    t = Table("user-mode processor time per run (all threads)", "ripgrep")
    for label, _ in contenders:
        t.row(f"{label}: detailed vs rg 8 patterns", cpu[f"{label} detailed"], cpu["rg 8 patterns"])
        t.row(f"{label}: summary vs rg -e '' (lines)", cpu[f"{label} summary"], cpu["rg -e ''"])


def bench_small(work: str, exe: str) -> None:
    small = cached_tree("small200k", build_small_tree)
    small_list = os.path.join(work, "small.txt")
    with open(small_list, "w") as f:
        f.write("\n".join(our_selection(small)) + "\n")
    wide = min(8, os.cpu_count() or 1)
    runs, timer = {}, {}
    contenders = engines()
    for label, engine in contenders:
        for name in ("scan_directory", "scan_directory_detailed"):
            fn = getattr(engine, name)
            for n in (1, wide):
                runs[f"{label} {name} {n}"] = with_threads(n, lambda fn=fn: fn(small))
    for n in (1, wide):
        runs[f"floor {n}"] = None
        timer[f"floor {n}"] = lambda n=n: floor_time(exe, small_list, n)
    m = alternating_medians(runs, rounds=ROUNDS, timer=timer)
    print(f"\n## 200,000 small files, 1 worker against {wide} "
          f"(ZELVAR_SCAN_THREADS; medians of {ROUNDS} alternating rounds)")
    for label, _ in contenders:
        for name in ("scan_directory", "scan_directory_detailed"):
            one, w = m[f"{label} {name} 1"], m[f"{label} {name} {wide}"]
            print(f"{label + ' ' + name:<40} 1: {fmt_time(one)}   {wide}: {fmt_time(w)}   "
                  f"speed-up {one / w:5.2f}x")
    f1, fw = m["floor 1"], m[f"floor {wide}"]
    print(f"{'floor (no walk, no stat)':<40} 1: {fmt_time(f1)}   {wide}: {fmt_time(fw)}   "
          f"speed-up {f1 / fw:5.2f}x")


def main() -> None:
    if shutil.which("rg") is None:
        sys.exit("ripgrep (rg) is missing: run bench/run.sh, which installs it")
    work = tempfile.mkdtemp(prefix="zelvar-bench-scan-")
    cwd = os.getcwd()
    try:
        os.chdir(work)  # the engine's workspace folder goes here
        exe = compile_floor(work)
        # The machine is shared: its load says how far to trust the figures.
        print("load average at start: %.1f %.1f %.1f" % os.getloadavg())
        bench_stdlib(work, exe)
        bench_small(work, exe)
        print("load average at end: %.1f %.1f %.1f" % os.getloadavg())
    finally:
        os.chdir(cwd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
