"""Labelled evaluation of the rule packs beside three peers, on real agent
repositories nobody here wrote.

  .venv/bin/python bench/bench_packs.py [--tools zelvar,detect-secrets,...] [--repos a,b]
                                       [--timeout SECONDS] [--misses] [--replant]

Unpacks the mirrored repositories (text files only) into bench/data/packs/clean,
plants keys, risky calls and placeholders into a copy (bench/data/packs/planted),
runs every tool on both and prints, per tool:
  credential findings on the unmodified trees (each one a false alarm: the trees hold no live keys),
  planted keys found, planted risky calls found, placeholders reported as credentials,
  and the wall time over all trees (clean and planted).
The peers are installed from PyPI into bench/data/peer-venv on first use. zelvar
scans with ignore files off: the corpus is not a git checkout, and the peers read
every file.
"""
from __future__ import annotations

import argparse
import sys
from collections import defaultdict
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "packs_eval"))

import corpus  # noqa: E402
import tools  # noqa: E402

DATA = Path(__file__).parent / "data" / "packs"


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", default=",".join(["zelvar", *tools.PEERS]))
    ap.add_argument("--repos", default="")
    ap.add_argument("--misses", action="store_true", help="list the planted items a tool missed")
    ap.add_argument("--replant", action="store_true", help="plant new values (new random keys)")
    ap.add_argument("--timeout", type=float, default=None,
                    help="seconds a peer may spend on one tree; a tree it does not finish counts as nothing found")
    args = ap.parse_args()
    wanted = args.tools.split(",")
    tools.TIMEOUT = args.timeout
    if any(t in tools.PEERS for t in wanted):
        tools.ensure_peers()
    names, items = corpus.build(DATA, replant=args.replant)
    if args.repos:
        names = [n for n in names if n in args.repos.split(",")]
        items = [i for i in items if i.repo in names]

    rows = []
    for tool in wanted:
        clean_alarms: dict[str, int] = {}
        found = defaultdict(int)
        missed: list[str] = []
        seconds = 0.0
        timed_out: list[str] = []
        for name in names:
            hits, t_clean = tools.timed(tool, DATA / "clean" / name)
            if hits is None:
                timed_out.append(f"clean/{name}")
            clean_alarms[name] = sum(h.credential for h in hits or [])
            hits, t_planted = tools.timed(tool, DATA / "planted" / name)
            if hits is None:
                timed_out.append(f"planted/{name}")
                hits = []
            seconds += t_clean + t_planted
            by_line: dict[tuple[str, int], list[tools.Hit]] = defaultdict(list)
            for h in hits:
                by_line[(h.file, h.line)].append(h)
            here = defaultdict(int)
            for item in (i for i in items if i.repo == name):
                on = [h for ln in range(item.first, item.last + 1) for h in by_line.get((item.file, ln), [])]
                hit = any(h.credential for h in on) if item.kind in ("key", "placeholder") else bool(on)
                found[item.kind] += hit
                here[item.kind] += hit
                if args.misses and hit == (item.kind == "placeholder"):
                    missed.append(f"  {tool} {item.kind:<11} {name}/{item.file}:{item.first} {item.label}")
            # A row per tree as it completes, so that a long run shows where it stands.
            print(f"{tool} {name}: clean alarms {clean_alarms[name]}, keys {here['key']}, risky {here['risky']}, "
                  f"placeholders {here['placeholder']}, {t_clean + t_planted:.1f} s", file=sys.stderr, flush=True)
        total = defaultdict(int)
        for i in items:
            total[i.kind] += 1
        rows.append((tool, clean_alarms, found, total, seconds))
        if timed_out:
            print(f"{tool} ran out of time ({args.timeout:.0f} s) on: {', '.join(timed_out)}", file=sys.stderr)
        print("\n".join(missed), file=sys.stderr)

    version = {t: tools.peer_version(t) for t in wanted if t in tools.PEERS}
    print(f"\n## Rule packs on {len(names)} agent repositories ({', '.join(names)})")
    print(f"{'tool':<22} {'clean: credential alarms':>26} {'keys found':>12} {'risky found':>12} "
          f"{'placeholders as secret':>23} {'time':>9}")
    for tool, alarms, found, total, seconds in rows:
        label = f"{tool} {version.get(tool, '')}".strip()
        per_repo = "/".join(str(alarms[n]) for n in names)
        print(f"{label:<22} {sum(alarms.values()):>6} ({per_repo:>17}) "
              f"{found['key']:>4}/{total['key']:<3} {100 * found['key'] / total['key']:3.0f}% "
              f"{found['risky']:>4}/{total['risky']:<3} {100 * found['risky'] / total['risky']:3.0f}% "
              f"{found['placeholder']:>4}/{total['placeholder']:<3} {100 * found['placeholder'] / total['placeholder']:5.1f}%    "
              f"{seconds:7.1f} s")
    ours = next((r for r in rows if r[0] == "zelvar"), None)
    if ours:
        for tool, _, _, _, seconds in rows:
            if tool != "zelvar":
                print(f"time {tool}/zelvar: {seconds / ours[4]:.1f}x")


if __name__ == "__main__":
    main()
