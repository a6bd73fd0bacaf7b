"""What confidence costs and what it leaves out, on real agent repositories.

For each tree: the findings by confidence (every finding, `--min-confidence
low`) and how many the default leaves out; then the whole-process time of
`zelvar scan TREE --format json` with this build's default, with every
finding and no test demotion (the work confidence adds: the test globs and
the filter), and with another build (the build before), runs alternated,
medians and ratios printed side by side.

    .venv/bin/python bench/bench_confidence.py [--before /work/main/.venv] [--runs 9] TREE...
"""
from __future__ import annotations

import argparse
import collections
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ZELVAR = str(Path(sys.executable).parent / "zelvar")


def run(command: list[str]) -> tuple[float, str]:
    started = time.perf_counter()
    proc = subprocess.run(command, capture_output=True, text=True, timeout=600)
    elapsed = time.perf_counter() - started
    if proc.returncode not in (0, 1):
        sys.exit(f"{' '.join(command)}: exit {proc.returncode}: {proc.stderr[-500:]}")
    return elapsed, proc.stdout


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trees", nargs="+")
    parser.add_argument("--before", help="the virtual environment of the build to compare with")
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    for tree in args.trees:
        _, every = run([ZELVAR, "scan", tree, "--format", "json", "--min-confidence", "low"])
        findings = json.loads(every)["findings"]
        by = collections.Counter(f["confidence"] for f in findings)
        _, shown = run([ZELVAR, "scan", tree, "--format", "json"])
        default = len(json.loads(shown)["findings"])
        print(f"{tree}: {len(findings)} findings: high {by['high']}, medium {by['medium']}, "
              f"low {by['low']}; shown by default {default}")
        rules = collections.Counter((",".join(f["rule_ids"]), f["confidence"]) for f in findings)
        for (ids, confidence), count in rules.most_common(8):
            print(f"    {count:6}  {confidence:<6}  {ids}")
        variants = {"default": [ZELVAR, "scan", tree, "--format", "json"],
                    "all, no demotion": [ZELVAR, "scan", tree, "--format", "json", "--min-confidence", "low",
                                         "--no-test-demotion"]}
        if args.before:
            variants["before"] = [str(Path(args.before) / "bin" / "zelvar"), "scan", tree, "--format", "json"]
        times: dict[str, list[float]] = {name: [] for name in variants}
        for _ in range(args.runs):
            for name, command in variants.items():
                times[name].append(run(command)[0])
        base = statistics.median(times["default"])
        for name, samples in times.items():
            median = statistics.median(samples)
            print(f"    {name:<18} {median * 1000:8.1f} ms  ratio to default {median / base:5.2f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
