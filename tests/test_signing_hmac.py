"""HMAC-SHA256 chain-hash signatures: sign_chain_hash and verify_chain_hash.

Python's own hmac module is the reference for every tag.
"""
import hashlib
import hmac

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import zelvar_core


def reference(chain_hash: str, secret: str) -> str:
    return hmac.new(secret.encode(), chain_hash.encode(), hashlib.sha256).hexdigest()


def test_rfc4231_test_case_2(engine):
    tag = engine.sign_chain_hash("what do ya want for nothing?", "Jefe")
    assert tag == "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"


NON_ASCII_70_BYTES = "é" * 30 + "k" * 10  # 40 characters, 70 UTF-8 bytes

SECRETS = {
    "one byte": "k",
    "63 bytes": "s" * 63,
    "64 bytes": "s" * 64,
    "65 bytes": "s" * 65,
    "1000 bytes": "0123456789" * 100,
    "non-ASCII, 70 bytes": NON_ASCII_70_BYTES,
    "non-ASCII, 64 bytes": "é" * 32,
    "hex-looking": "deadbeef" * 8,
    "base64-looking": "c2VjcmV0LWtleQ==",
    "NUL inside": "a\x00b",
    "emoji": "🔑" * 20,
}


@pytest.mark.parametrize("name", sorted(SECRETS))
def test_tag_matches_reference(engine, name):
    chain_hash = "9c1185a5c5e9fc54612808977ee8f548b2258d31"
    tag = engine.sign_chain_hash(chain_hash, SECRETS[name])
    assert tag == reference(chain_hash, SECRETS[name])
    assert engine.verify_chain_hash(chain_hash, tag, SECRETS[name]) is True


def test_long_secrets_are_hashed_first(engine):
    m = "block"
    s64, s65 = "x" * 64, "x" * 65
    # 64 bytes are used as they are; 65 bytes become their SHA-256 digest.
    assert engine.sign_chain_hash(m, s64) != engine.sign_chain_hash(m, s65)
    digest_key = hashlib.sha256(s65.encode()).digest()
    assert engine.sign_chain_hash(m, s65) == hmac.new(digest_key, b"block", "sha256").hexdigest()
    # 40 characters but 70 bytes: hashed by byte length, not character count.
    assert len(NON_ASCII_70_BYTES) == 40
    digest_key = hashlib.sha256(NON_ASCII_70_BYTES.encode()).digest()
    assert engine.sign_chain_hash(m, NON_ASCII_70_BYTES) == hmac.new(
        digest_key, b"block", "sha256").hexdigest()


def test_hex_secret_is_used_as_text(engine):
    secret = "00112233445566778899aabbccddeeff"
    tag = engine.sign_chain_hash("m", secret)
    assert tag == hmac.new(secret.encode(), b"m", "sha256").hexdigest()
    assert tag != hmac.new(bytes.fromhex(secret), b"m", "sha256").hexdigest()


def test_chain_hash_is_used_as_text(engine):
    chain_hash = "ab" * 32
    assert engine.sign_chain_hash(chain_hash, "k") == reference(chain_hash, "k")


SECRET = "hub-shared-secret"
CHAIN = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


@pytest.fixture
def tag(engine):
    return engine.sign_chain_hash(CHAIN, SECRET)


def test_verify_accepts_own_tag_by_position_and_keyword(engine, tag):
    assert engine.verify_chain_hash(CHAIN, tag, SECRET) is True
    assert engine.verify_chain_hash(secret_key=SECRET, signature=tag, chain_hash=CHAIN) is True
    assert engine.sign_chain_hash(secret_key=SECRET, chain_hash=CHAIN) == tag


@pytest.mark.parametrize(
    "chain_hash, secret",
    [(CHAIN, SECRET + "x"), (CHAIN, SECRET[:-1]), (CHAIN, SECRET.upper()),
     (CHAIN[:-1] + "6", SECRET), (CHAIN + " ", SECRET), (CHAIN.upper(), SECRET)],
)
def test_other_secret_or_chain_hash_gives_false(engine, tag, chain_hash, secret):
    assert engine.verify_chain_hash(chain_hash, tag, secret) is False


def test_every_signature_digit_matters(engine, tag):
    for i in range(64):
        changed = tag[:i] + format(int(tag[i], 16) ^ 0x8, "x") + tag[i + 1:]
        assert engine.verify_chain_hash(CHAIN, changed, SECRET) is False, i


def test_upper_case_signature_gives_false(engine):
    # Pick a chain hash whose tag has letters, so upper-casing changes it.
    chain = next(c for c in (f"block {i}" for i in range(100))
                 if any(ch in "abcdef" for ch in engine.sign_chain_hash(c, SECRET)))
    tag = engine.sign_chain_hash(chain, SECRET)
    assert engine.verify_chain_hash(chain, tag.upper(), SECRET) is False
    first_letter = next(i for i, ch in enumerate(tag) if ch in "abcdef")
    one_upper = tag[:first_letter] + tag[first_letter].upper() + tag[first_letter + 1:]
    assert engine.verify_chain_hash(chain, one_upper, SECRET) is False


@pytest.mark.parametrize(
    "mangle",
    [lambda t: " " + t, lambda t: t + " ", lambda t: " " + t[1:], lambda t: t[:-1] + "\n",
     lambda t: t[:63], lambda t: t + "0", lambda t: t[:64 - 1] + "é", lambda t: t + t,
     lambda t: "", lambda t: bytes.fromhex(t).decode("latin-1")],
    ids=["leading space", "trailing space", "space replacing digit", "newline replacing digit",
         "63 chars", "65 chars", "64 chars 65 bytes", "doubled", "empty", "raw tag bytes"],
)
def test_malformed_signature_gives_false(engine, tag, mangle):
    assert engine.verify_chain_hash(CHAIN, mangle(tag), SECRET) is False


def test_empty_arguments(engine, tag):
    assert engine.sign_chain_hash("", SECRET) is None
    assert engine.sign_chain_hash(CHAIN, "") is None
    assert engine.sign_chain_hash("", "") is None
    assert engine.verify_chain_hash("", tag, SECRET) is False
    assert engine.verify_chain_hash(CHAIN, tag, "") is False
    assert engine.verify_chain_hash(CHAIN, "", SECRET) is False
    # The tag an empty chain hash would have under a standard HMAC is not accepted either.
    assert engine.verify_chain_hash("", reference("", SECRET), SECRET) is False



texts = st.text(st.characters(blacklist_categories=("Cs",)), min_size=1, max_size=200)


@settings(max_examples=300, deadline=None)
@given(chain_hash=texts, secret=texts)
def test_any_texts_agree_with_reference(engine_once, chain_hash, secret):
    tag = engine_once.sign_chain_hash(chain_hash, secret)
    assert tag == reference(chain_hash, secret)
    assert engine_once.verify_chain_hash(chain_hash, tag, secret) is True


@pytest.mark.parametrize(
    "method, args, name",
    [
        ("sign_chain_hash", (b"x", "k"), "chain_hash"),
        ("sign_chain_hash", ("x", 7), "secret_key"),
        ("verify_chain_hash", ("x", None, "k"), "signature"),
        ("verify_chain_hash", ("x", "0" * 64, b"k"), "secret_key"),
    ],
)
def test_non_str_argument_is_a_type_error(engine, method, args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        getattr(engine, method)(*args)


def test_lone_surrogate_is_a_unicode_error(engine):
    with pytest.raises(UnicodeEncodeError):
        engine.sign_chain_hash("x", "\udfff")
