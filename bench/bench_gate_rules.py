"""What each audit rule costs the gate: every rule with a pattern that runs
in audits, compiled alone as the gate compiles it, matched over the same
benign agent text as `bench_gate.py --latency-only` at 1 KB and 64 KB, with
its compile time; the most expensive first. Each figure is the gate's time
with that rule alone less its time with one literal that never matches (the
views and the call cost the same for both).

    .venv/bin/python bench/bench_gate_rules.py [--corpora DIR] [--top N]

Figures are microseconds per call and ratios to the engine's audit_payload
on the same payload, measured in this run.
"""

from __future__ import annotations

import argparse
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_gate import LATENCY_TEXT, engine_elsewhere  # noqa: E402
from zelvar import RuleSet, _native  # noqa: E402
from zelvar.ruleset import shipped  # noqa: E402

SIZES = (1024, 64 * 1024)


def payloads(corpora: Path) -> dict[int, bytes]:
    docs = corpora / "benign-agent-docs.json"
    texts = json.loads(docs.read_text(encoding="utf-8"))["dev"] if docs.exists() else [LATENCY_TEXT]
    corpus = "\n\n".join(texts)
    out = {}
    for size in SIZES:
        payload = (corpus * (size // max(len(corpus), 1) + 1))[:size]
        out[size] = payload.encode("utf-8", "ignore")[:size].decode("utf-8", "ignore").encode()
    return out


def per_call(fn, arg, calls: int, runs: int = 3) -> float:
    """The fastest of `runs` runs: the least disturbed by other work on a
    shared machine."""
    best = []
    for _ in range(runs):
        start = time.perf_counter()
        for _ in range(calls):
            fn(arg)
        best.append((time.perf_counter() - start) / calls)
    return min(best)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpora", type=Path, default=Path("/work/corpora/gate"))
    parser.add_argument("--top", type=int, default=0, help="show only the N most expensive rules")
    args = parser.parse_args(argv)
    engine = engine_elsewhere()
    texts = payloads(args.corpora)
    calls = {size: max(5, min(2000, 1_000_000 // size)) for size in SIZES}
    engine_s = {size: per_call(engine.audit_payload, texts[size], calls[size]) for size in SIZES}
    rules = [r for r in RuleSet.load(purposes=("audit",)).rules
             if r.runs and "audit" in r.applies_to and r.builtin_row is None and r.pattern]
    never, _, _ = _native.compile([], ["zqxjvkzqxjvk"], None, [True])

    def floor(size: int) -> float:  # measured beside each rule, as the load on the machine changes
        return per_call(lambda p: _native.gate_audit(never, None, p), texts[size], calls[size])

    rows = []
    for rule in rules:
        start = time.perf_counter()
        db, _, _ = _native.compile([], [rule.pattern], None, [shipped(rule.source.rpartition(":")[0])])
        compile_s = time.perf_counter() - start
        cost = {size: per_call(lambda p: _native.gate_audit(db, None, p), texts[size], calls[size]) - floor(size)
                for size in SIZES}
        rows.append((cost[64 * 1024], rule.id, compile_s, cost))
    rows.sort(reverse=True)
    print(f"engine audit_payload: 1 KB {engine_s[1024] * 1e6:.1f} us, 64 KB {engine_s[64 * 1024] * 1e6:.1f} us; "
          f"gate floor: 1 KB {floor(1024) * 1e6:.1f} us, 64 KB {floor(64 * 1024) * 1e6:.1f} us")
    print(f"{'rule':10} {'compile s':>9} {'1 KB us':>9} {'x engine':>8} {'64 KB us':>9} {'x engine':>8}")
    for _, rule_id, compile_s, cost in rows[:args.top or len(rows)]:
        print(f"{rule_id:10} {compile_s:9.3f} {cost[1024] * 1e6:9.1f} {cost[1024] / engine_s[1024]:8.2f} "
              f"{cost[64 * 1024] * 1e6:9.1f} {cost[64 * 1024] / engine_s[64 * 1024]:8.2f}")
    total = {size: sum(r[3][size] for r in rows) for size in SIZES}
    print(f"{'sum':10} {sum(r[2] for r in rows):9.3f} {total[1024] * 1e6:9.1f} {total[1024] / engine_s[1024]:8.2f} "
          f"{total[65536] * 1e6:9.1f} {total[65536] / engine_s[65536]:8.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
