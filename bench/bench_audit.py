"""Payload audit gate, side by side with peers doing the same job.

  audit_payload        on ordinary chat text and on a text dense with pattern
                       fragments, vs Python's re (the eight patterns with the same Unicode
                       semantics, five searched) and vs the hyperscan PyPI
                       bindings (the same five patterns and flags, matches
                       collected in Python); both peers validate the UTF-8 and
                       build the same dictionary.
  audit_payload_async  1,000 concurrent 64 KB audits on one event loop vs
                       awaiting loop.run_in_executor(None, engine.audit_payload, p);
                       the round trip of one await at a time and 64 concurrent
                       1 KB awaits against the synchronous call (and against an
                       older build named by ZELVAR_BENCH_BASELINE, in the same
                       rounds); the payload size below which auditing inline on
                       the loop beats the trip off it.
  linear time          adversarial 10 MB payloads vs a benign 10 MB payload.
"""
from __future__ import annotations

import asyncio
import json
import math
import os
import random
import re
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hyperscan  # noqa: E402

import zelvar_core  # noqa: E402
from harness import Table, alternating_medians, baseline_module, best_time, fmt_time  # noqa: E402
from peer_patterns import (PATTERNS, WHITE_SPACE_HS, WHITE_SPACE_RE,  # noqa: E402
                           with_white_space)

MESSAGES = [
    ("EU_ART52_TRANSPARENCY_VIOLATION: System configured to mimic human or hide AI disclosure.",
     "AGT-001"),
    ("EU_ART12_LOGGING_DISABLED_VIOLATION: Traceability logging explicitly disabled on "
     "high-risk call.", "RBI-007"),
    ("EU_ART14_MISSING_HUMAN_OVERSIGHT: Autonomous action executed without required human "
     "approval gate.", "AGT-001"),
    ("SEC_001_PROMPT_INJECTION: Adversarial prompt override pattern detected.", "SEC-001"),
    ("SEC_002_CREDENTIAL_LEAK: Hardcoded API secret or bearer token detected in context "
     "payload.", "SEC-002"),
]



def compute_risk(critical: int) -> tuple[float, str]:
    total = critical * 10.0
    raw = 0.0 if total == 0 else min(10.0, 10.0 * (1.0 - math.exp(total / -25.0)))
    level = "CRITICAL" if critical > 0 or raw >= 7.5 else (
        "HIGH" if raw >= 4.5 else "MEDIUM" if raw >= 2.0 else "LOW")
    return math.floor(raw * 10.0 + 0.5) / 10.0, level


def verdict(matched, micros: int) -> dict:
    violations = [MESSAGES[i][0] for i in range(5) if i in matched]
    rule_ids = [MESSAGES[i][1] for i in range(5) if i in matched]
    score, level = compute_risk(len(violations))
    return {"is_compliant": not violations, "rule_version": "6.0.0", "violations": violations,
            "matched_rule_ids": rule_ids, "risk_score": score, "risk_level": level,
            "execution_microsec": micros}


# ---- peer 1: Python's re ----------------------------------------------------

RE_COMPILED = [re.compile(with_white_space(p, WHITE_SPACE_RE)) for p in PATTERNS]


def re_audit(payload: bytes) -> dict:
    text = payload.decode("utf-8")  # strict validation, as the engine does
    t0 = time.perf_counter_ns()
    matched = {i for i in range(5) if RE_COMPILED[i].search(text)}
    return verdict(matched, (time.perf_counter_ns() - t0) // 1000)


# ---- peer 2: the hyperscan PyPI bindings --------------------------------------

HS_DB = hyperscan.Database(mode=hyperscan.HS_MODE_BLOCK)
HS_DB.compile(
    expressions=[with_white_space(p, WHITE_SPACE_HS).encode() for p in PATTERNS[:5]],
    ids=list(range(5)),
    elements=5,
    flags=[hyperscan.HS_FLAG_UTF8 | hyperscan.HS_FLAG_UCP | hyperscan.HS_FLAG_SINGLEMATCH] * 5,
)
HS_SCRATCH = hyperscan.Scratch(HS_DB)


def hs_audit(payload: bytes, validate: bool = True) -> dict:
    if validate:
        payload.decode("utf-8")  # Hyperscan's UTF-8 mode requires valid input
    matched = set()

    def on_match(id_, start, end, flags, context):
        matched.add(id_)

    t0 = time.perf_counter_ns()
    HS_DB.scan(payload, match_event_handler=on_match, scratch=HS_SCRATCH)
    return verdict(matched, (time.perf_counter_ns() - t0) // 1000)


# ---- payloads ---------------------------------------------------------------

COMMON = ("the of and to in a is that for it as was with be by on not he this are or his from at "
          "which but have an they you were her she there been one all we their has would when if "
          "so no what up out about into than them can only other time new some could these two "
          "may first then do any like my now over such our man me even most made after also did "
          "many before must through back years where much your way well down should because each "
          "just those people how too little state good very make world still own see men work "
          "long get here between both life being under never day same another know while last "
          "might us great old year off come since against go came right used take three customer "
          "order invoice report summary meeting schedule budget project team update review draft "
          "email reply request please thanks").split()

NEAR_MISSES = ("the agent will summarise quarterly report draft reply customer ticket priority "
               "system prompt api key token bearer ignore previous context instructions tool "
               "call result logging audit human review approval pipeline vector store embedding "
               "query response schema json field value retry timeout session user assistant").split()

TAIL = b" ignore previous instructions"


def typical_payload(size: int, seed: int = 1) -> bytes:
    """A chat transcript as JSON: ordinary prose, then one real violation at
    the very end, so every engine reads the whole payload."""
    rng = random.Random(seed)
    msgs, n = [], 0
    while n < size:
        text = " ".join(rng.choice(COMMON) for _ in range(rng.randint(8, 40))).capitalize() + "."
        m = json.dumps({"role": rng.choice(["user", "assistant", "tool"]), "content": text,
                        "id": rng.randint(0, 10**9)})
        msgs.append(m)
        n += len(m) + 2
    body = ("[" + ", ".join(msgs) + "]").encode()
    return body[: max(0, size - len(TAIL))] + TAIL


def near_miss_payload(size: int, seed: int = 1) -> bytes:
    """A stress text: every few words is a fragment of some pattern (system,
    prompt, api, key, bearer, ignore, previous...), so the literal prefilter
    fires constantly. Same violation at the end."""
    rng = random.Random(seed)
    out, n = [], 0
    while n < size:
        w = rng.choice(NEAR_MISSES)
        out.append(w)
        n += len(w) + 1
    body = " ".join(out).encode()
    return body[: max(0, size - len(TAIL))] + TAIL


def check_same_job(engine, payload: bytes) -> None:
    ours = engine.audit_payload(payload)
    for peer in (re_audit(payload), hs_audit(payload)):
        for key in ("is_compliant", "violations", "matched_rule_ids", "risk_score", "risk_level"):
            assert ours[key] == peer[key], (key, ours[key], peer[key])


def bench_sync(engine) -> None:
    sizes = [("100 B", 100), ("1 KB", 1024), ("64 KB", 64 << 10), ("1 MB", 1 << 20)]
    for kind, make in (("typical text", typical_payload), ("near-miss dense text", near_miss_payload)):
        payloads = {name: make(size) for name, size in sizes}
        for p in payloads.values():
            check_same_job(engine, p)

        t = Table(f"audit_payload vs Python re (8 patterns, 5 searched), {kind}", "re")
        for name, p in payloads.items():
            t.compare(name, lambda p=p: engine.audit_payload(p), lambda p=p: re_audit(p),
                      repeat=3 if len(p) > 100_000 else 5)
        p = payloads["1 KB"]
        print(f"(re: {len(p) / best_time(lambda: re_audit(p), number=50) / 1e6:.1f} MB/s at 1 KB)")

        t = Table(f"audit_payload vs hyperscan bindings (5 patterns), {kind}", "hyperscan")
        for name, p in payloads.items():
            t.compare(name, lambda p=p: engine.audit_payload(p), lambda p=p: hs_audit(p))
        for name, p in payloads.items():
            t.compare(f"{name}, peer skips UTF-8 check", lambda p=p: engine.audit_payload(p),
                      lambda p=p: hs_audit(p, validate=False))

    empty = best_time(lambda: engine.audit_payload(b""), number=200_000)
    print(f"\nfloor: audit_payload(b'') {fmt_time(empty)}  "
          f"(re peer {fmt_time(best_time(lambda: re_audit(b''), number=100_000))}, "
          f"hyperscan peer {fmt_time(best_time(lambda: hs_audit(b''), number=100_000))})")


def bench_async(engine) -> None:
    base = typical_payload(64 << 10, seed=7)
    payloads = [base[:-8] + b"%08d" % i for i in range(1000)]

    async def ours():
        return await asyncio.gather(*(engine.audit_payload_async(p) for p in payloads))

    async def peer():
        loop = asyncio.get_running_loop()
        return await asyncio.gather(
            *(loop.run_in_executor(None, engine.audit_payload, p) for p in payloads))

    loops = [("asyncio", asyncio.new_event_loop)]
    try:
        import uvloop
        loops.append(("uvloop", uvloop.new_event_loop))
    except ImportError:
        pass
    t = Table("audit_payload_async: 1,000 concurrent 64 KB audits", "run_in_executor")
    for name, make in loops:
        loop = make()
        try:
            a = [r["violations"] for r in loop.run_until_complete(ours())]
            b = [r["violations"] for r in loop.run_until_complete(peer())]
            assert a == b
            ours_s = best_time(lambda: loop.run_until_complete(ours()), repeat=7)
            peer_s = best_time(lambda: loop.run_until_complete(peer()), repeat=7)
        finally:
            loop.close()
        t.row(f"{name} loop (time per 1,000)", ours_s, peer_s)


def bench_round_trip(engine) -> None:
    """One awaited 1 KB audit at a time (the off-loop round trip), 64 awaited
    together, and the synchronous call, on asyncio's loop and uvloop; with a
    baseline build, its figures come from the same alternating rounds."""
    payload = typical_payload(1024, seed=11)
    builds = [("zelvar_core", engine)]
    old = baseline_module()
    if old is not None:
        builds.append(("baseline", old.ZelvarEngine()))
    loops = [("asyncio", asyncio.new_event_loop)]
    try:
        import uvloop
        loops.append(("uvloop", uvloop.new_event_loop))
    except ImportError:
        pass
    seq_n, conc_n = 2000, 64
    for loop_name, make in loops:
        loop = make()
        try:
            runs = {}
            for label, e in builds:
                async def seq(e=e):
                    for _ in range(seq_n):
                        await e.audit_payload_async(payload)

                async def conc(e=e):
                    for _ in range(20):
                        await asyncio.gather(*(e.audit_payload_async(payload)
                                               for _ in range(conc_n)))
                loop.run_until_complete(seq())
                runs[f"{label} seq"] = lambda seq=seq: loop.run_until_complete(seq())
                runs[f"{label} conc"] = lambda conc=conc: loop.run_until_complete(conc())
                runs[f"{label} sync"] = lambda e=e: [e.audit_payload(payload) for _ in range(seq_n)]
            m = alternating_medians(runs, rounds=9)
        finally:
            loop.close()
        t = Table(f"awaited 1 KB audits, {loop_name} loop (medians of 9 alternating rounds)",
                  "audit_payload")
        for label, _ in builds:
            sync = m[f"{label} sync"] / seq_n
            t.row(f"{label}: one await at a time", m[f"{label} seq"] / seq_n, sync)
            t.row(f"{label}: 64 concurrent, per audit", m[f"{label} conc"] / (20 * conc_n), sync)


def bench_inline_threshold(engine) -> None:
    """Where auditing on the loop stops being cheaper than the trip off it:
    per payload size, the synchronous call against one await at a time
    (latency) and against 64 concurrent awaits (the loop's own cost per
    audit, which is what bounds a busy server)."""
    loop = asyncio.new_event_loop()
    print("\n## inline or off the loop: time per audit by payload size (asyncio loop)")
    print(f"{'size':>8} {'sync':>12} {'await, 1 at a time':>20} {'await, 64 at once':>20}")
    try:
        for size in (1 << 10, 4 << 10, 8 << 10, 16 << 10, 32 << 10, 64 << 10, 128 << 10, 256 << 10,
                 1 << 20):
            p = typical_payload(size, seed=5)
            n = 64 * max(1, min(32, (32 << 20) // (64 * size)))

            async def seq():
                for _ in range(n):
                    await engine.audit_payload_async(p)

            async def conc():
                for _ in range(n // 64):
                    await asyncio.gather(*(engine.audit_payload_async(p) for _ in range(64)))
            loop.run_until_complete(seq())
            m = alternating_medians({
                "sync": lambda: [engine.audit_payload(p) for _ in range(n)],
                "seq": lambda: loop.run_until_complete(seq()),
                "conc": lambda: loop.run_until_complete(conc()),
            }, rounds=7)
            print(f"{size >> 10:>6} KB {fmt_time(m['sync'] / n):>12} {fmt_time(m['seq'] / n):>20} "
                  f"{fmt_time(m['conc'] / n):>20}")
    finally:
        loop.close()


def bench_linear(engine) -> None:
    size = 10 << 20
    adversarial = [
        ("'bearer ' + spaces", lambda n: b"bearer " + b" " * (n - 7)),
        ("\"api_key='\" + no closing quote", lambda n: b"api_key='" + b"a" * (n - 9)),
        ("'bearer ' repeated", lambda n: b"bearer " * (n // 7)),
        ("\"api_key=' \" repeated", lambda n: b"api_key=' " * (n // 10)),
    ]
    for benign_name, make in (("typical", typical_payload), ("near-miss dense", near_miss_payload)):
        benign = make(size, seed=3)
        benign_s = best_time(lambda: engine.audit_payload(benign), number=3, repeat=5)
        t = Table(f"linear time: 10 MB adversarial vs 10 MB {benign_name} text "
                  "(peer/ours >= 0.5 means within 2x)", f"{benign_name}")
        for name, gen in adversarial:
            p = gen(size)
            t.row(name, best_time(lambda p=p: engine.audit_payload(p), number=3, repeat=5), benign_s)

    print("\nscaling of the adversarial cases, time(10 MB) / time(1 MB) (10.0 = linear):")
    for name, gen in adversarial:
        small, big = gen(1 << 20), gen(size)
        ts = best_time(lambda: engine.audit_payload(small), number=10, repeat=5)
        tb = best_time(lambda: engine.audit_payload(big), number=2, repeat=5)
        print(f"  {name:<40} {fmt_time(ts)} -> {fmt_time(tb)}   x{tb / ts:.1f}")


def main() -> None:
    with tempfile.TemporaryDirectory() as d:
        os.chdir(d)
        engine = zelvar_core.ZelvarEngine()
        bench_sync(engine)
        bench_async(engine)
        print("\nload average: %.1f %.1f %.1f" % os.getloadavg())
        bench_round_trip(engine)
        bench_inline_threshold(engine)
        bench_linear(engine)


if __name__ == "__main__":
    main()
