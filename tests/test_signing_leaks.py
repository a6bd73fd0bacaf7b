"""The signing methods hold no memory or references after they return, on
their success, refusal and error paths alike."""
import sys

import pytest

from conftest import SANITIZED

KEY = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"
PUB = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"


def _rss_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


def _calls(engine):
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


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps freed memory on purpose")
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc")
def test_repeated_calls_keep_memory_flat(engine):
    run = _calls(engine)
    for _ in range(2000):  # warm-up: allocator pools, OpenSSL's method caches
        run()
    before = _rss_bytes()
    for _ in range(10000):
        run()
    growth = _rss_bytes() - before
    # A leak of even 16 bytes per call would show as 1.9 MB here.
    assert growth < 1_000_000, growth


def test_arguments_keep_their_reference_counts(engine):
    chain, key, secret = "chain-" + "x" * 10, KEY.upper(), "s" * 70
    counts = [sys.getrefcount(o) for o in (chain, key, secret)]
    for _ in range(1000):
        sig = engine.sign_ed25519(chain, key)
        engine.verify_ed25519(chain, sig, PUB)
        tag = engine.sign_chain_hash(chain, secret)
        engine.verify_chain_hash(chain, tag, secret)
    assert [sys.getrefcount(o) for o in (chain, key, secret)] == counts
