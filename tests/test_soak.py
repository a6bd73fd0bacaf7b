"""Reference-leak and memory soak: every method, on its success, refusal and
error paths, called many times with the interpreter's allocated block count
and the resident memory checked flat.

The suite runs a short soak; ZELVAR_SOAK=full runs the long one (a million
calls per method, the scans a thousand times)."""
import asyncio
import gc
import os
import sys

import pytest

from conftest import SANITIZED

FULL = os.environ.get("ZELVAR_SOAK") == "full"
CALLS = 1_000_000 if FULL else 3_000
# Calls that cost tens of microseconds (Ed25519, the event loop round trip)
# run a million times only in the long soak.
SLOW_CALLS = CALLS if FULL else CALLS // 10
# A flush forces the journal to disk, so the ledger cycle runs fewer times.
LEDGER_CALLS = 10_000 if FULL else 30
SCAN_CALLS = 1_000 if FULL else 30
# Every signing path, run often enough and held to a tighter resident limit
# that a native leak of 16 bytes a call shows (1.9 MB over 10,000 rounds).
SIGNING_PATH_CALLS = 100_000 if FULL else 10_000
RSS_LIMITS = {"signing paths": 1_000_000}

# Limits per method: a leak of one object per call shows as at least `calls`
# blocks; the slack is for interpreter caches that fill up on first use.
BLOCK_SLACK = 100
RSS_SLACK = 5 * 1024 * 1024

KEY = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"
PUB = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"


def rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def soak(fn, calls):
    # Warm up first: caches, the thread pool, the async runtime.
    for _ in range(min(calls, 200)):
        fn()
    gc.collect()
    blocks0, rss0 = sys.getallocatedblocks(), rss_bytes()
    for _ in range(calls):
        fn()
    gc.collect()
    return sys.getallocatedblocks() - blocks0, rss_bytes() - rss0


@pytest.fixture
def tree(in_tmp):
    src = in_tmp / "src"
    src.mkdir()
    (src / "agent.py").write_text("import os\nos.system('ls')\nclient.chat.completions.create(x)\n")
    (src / "plain.py").write_text("print('hello')\n" * 50)
    gov = in_tmp / "gov"
    gov.mkdir()
    (gov / "r.zelvar").write_text(
        "namespace: n\nversion: 1\nrules:\n  - id: R-1\n    name: n\n    severity: high\n")
    many = in_tmp / "gov-many"
    many.mkdir()
    (many / "r.zelvar").write_text("namespace: n\nversion: v\nrules:\n"
                                   + "".join(f"  - {{id: R-{i}, name: n, severity: s}}\n" for i in range(20)))
    return in_tmp


def signing_paths(engine):
    """One call of every signing path: success, refusal and error."""
    sig = engine.sign_ed25519("block", KEY)
    tag = engine.sign_chain_hash("block", "secret")

    def run():
        engine.generate_keypair()
        engine.sign_ed25519("block", KEY)
        engine.sign_ed25519("block", KEY[:-1] + "g")
        engine.verify_ed25519("block", sig, PUB)
        engine.verify_ed25519("block", sig[:-1] + "0", PUB)
        engine.verify_ed25519("block", sig, "zz")
        engine.sign_chain_hash("block", "secret" * 20)
        engine.verify_chain_hash("block", tag, "secret")
        engine.verify_chain_hash("block", tag.upper(), "secret")
        for bad in (lambda: engine.sign_ed25519("block", 5),
                    lambda: engine.verify_chain_hash("block", tag, "\udc00"),
                    lambda: engine.sign_chain_hash("block")):
            try:
                bad()
            except (TypeError, UnicodeEncodeError):
                pass
    return run


def calls_for(engine, tree):
    keys = engine.generate_keypair()
    sig = engine.sign_ed25519("hash", keys["private_key_pem"])
    hmac = engine.sign_chain_hash("hash", "secret")
    loop = asyncio.new_event_loop()

    async def one_async():
        return await engine.audit_payload_async(b"jailbreak " * 10)

    def queue_and_flush():
        engine.queue_dac_block("e", "2026-01-01T00:00:00Z", "h", "s")
        engine.get_pending_ledger_count()
        engine.flush_offline_queue()

    return loop, [
        ("audit_payload", lambda: engine.audit_payload(b"jailbreak api_key='x' " * 20), CALLS),
        ("audit_payload invalid", lambda: pytest.raises(ValueError, engine.audit_payload, b"\xff"),
         CALLS),
        ("audit_payload_async", lambda: loop.run_until_complete(one_async()), SLOW_CALLS),
        ("version", engine.version, CALLS),
        ("get_statutory_mappings", lambda: engine.get_statutory_mappings("AGT-001"), CALLS),
        ("generate_healing_payload", lambda: engine.generate_healing_payload("R", "n", "s", "x"),
         CALLS),
        ("sign_ed25519", lambda: engine.sign_ed25519("hash", keys["private_key_pem"]), SLOW_CALLS),
        ("verify_ed25519", lambda: engine.verify_ed25519("hash", sig, keys["public_key_pem"]),
         SLOW_CALLS),
        ("generate_keypair", engine.generate_keypair, SLOW_CALLS),
        ("sign_chain_hash", lambda: engine.sign_chain_hash("hash", "secret"), CALLS),
        ("verify_chain_hash", lambda: engine.verify_chain_hash("hash", hmac, "secret"), CALLS),
        ("argument errors", lambda: pytest.raises(TypeError, engine.sign_chain_hash, 1, "s"), CALLS),
        ("signing paths", signing_paths(engine), SIGNING_PATH_CALLS),
        ("get_statutory_mappings unknown", lambda: engine.get_statutory_mappings("none"), CALLS),
        ("generate_healing_payload mitigated",
         lambda: engine.generate_healing_payload("AGT-001", "name", "HIGH", "EU-ART14"), CALLS),
        ("ledger", queue_and_flush, LEDGER_CALLS),
        ("load_rules_from_dir", lambda: engine.load_rules_from_dir(str(tree / "gov")), SCAN_CALLS * 10),
        ("load_rules_from_dir, 20 rules", lambda: engine.load_rules_from_dir(str(tree / "gov-many")),
         SCAN_CALLS * 10),
        ("scan_directory", lambda: engine.scan_directory(str(tree / "src")), SCAN_CALLS),
        ("scan_directory_detailed", lambda: engine.scan_directory_detailed(str(tree / "src")),
         SCAN_CALLS),
    ]


@pytest.mark.skipif(SANITIZED, reason="allocation figures differ under the sanitizer runtime")
def test_no_method_leaks(tree):
    import zelvar_core

    engine = zelvar_core.ZelvarEngine()
    loop, calls = calls_for(engine, tree)
    try:
        report = []
        for name, fn, n in calls:
            blocks, rss = soak(fn, n)
            report.append((name, n, blocks, rss))
        if FULL:
            for name, n, blocks, rss in report:
                print(f"{name:<28} {n:>9} calls  {blocks:>6} blocks  {rss / 1e6:8.2f} MB")
        leaks = [r for r in report if r[2] > BLOCK_SLACK or r[3] > RSS_LIMITS.get(r[0], RSS_SLACK)]
        assert not leaks, report
    finally:
        loop.close()


@pytest.mark.skipif(SANITIZED, reason="allocation figures differ under the sanitizer runtime")
def test_engines_are_released(in_tmp):
    import zelvar_core

    def make_and_drop():
        e = zelvar_core.ZelvarEngine()
        e.audit_payload(b"x")

    blocks, rss = soak(make_and_drop, SLOW_CALLS)
    assert blocks < BLOCK_SLACK and rss < RSS_SLACK


def test_arguments_keep_their_reference_counts(engine):
    chain, key, secret = "chain-" + "x" * 10, KEY.upper(), "s" * 70
    counts = [sys.getrefcount(o) for o in (chain, key, secret)]
    for _ in range(1000):
        sig = engine.sign_ed25519(chain, key)
        engine.verify_ed25519(chain, sig, PUB)
        tag = engine.sign_chain_hash(chain, secret)
        engine.verify_chain_hash(chain, tag, secret)
    assert [sys.getrefcount(o) for o in (chain, key, secret)] == counts
