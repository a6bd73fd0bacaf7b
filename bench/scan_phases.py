"""`zelvar scan ARGS...` in this process, with the time of each phase
written to standard error as the last line, `PHASES {json}`, in seconds:

- rules: loading (and compiling or reading from the cache) the rules;
- scan: the native scan (`zelvar._native.scan`), walk, read and match;
- building: the findings made from its hits, suppression, baseline and gate;
- writing: the report's text, and writing it out;
- process: from the start of this script to the end of the command.

The phases are measured by wrapping the functions that hold them; the
interpreter's own start-up comes before this script and is only in the
whole-process time that bench_cli.py measures from outside.
"""
from __future__ import annotations

import json
import sys
import time

started = time.perf_counter()

from zelvar import _native, cli, scan_flow  # noqa: E402

spent: dict[str, float] = {"run": 0.0, "rules": 0.0, "scan": 0.0, "finish": 0.0, "writing": 0.0}


def timed(owner: object, name: str, phase: str) -> None:
    inner = getattr(owner, name)

    def wrapper(*args: object, **kwargs: object) -> object:
        t0 = time.perf_counter()
        try:
            return inner(*args, **kwargs)
        finally:
            spent[phase] += time.perf_counter() - t0

    setattr(owner, name, wrapper)


timed(scan_flow, "run", "run")
timed(scan_flow, "load_rules", "rules")
timed(_native, "scan", "scan")
timed(scan_flow, "finish", "finish")
timed(cli, "_scan_report", "writing")
timed(cli, "_emit", "writing")

try:
    status = cli.main(["scan", *sys.argv[1:]])
except SystemExit as exit_:
    status = exit_.code if isinstance(exit_.code, int) else 2
phases = {"rules": spent["rules"], "scan": spent["scan"],
          "building": spent["run"] - spent["rules"] - spent["scan"] + spent["finish"],
          "writing": spent["writing"], "process": time.perf_counter() - started}
sys.stdout.flush()
sys.stderr.write("PHASES " + json.dumps(phases) + "\n")
sys.exit(status)
