"""Ed25519 identity keys and block signatures: generate_keypair, sign_ed25519,
verify_ed25519.

The verification rules (S below L, cofactorless equation, small-order keys
and R values allowed, canonical key encodings only) are shown with
signatures built by hand from the curve arithmetic below, which follows the
reference code of RFC 8032 section 6.
"""
import hashlib
import re

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import (
    Ed25519PrivateKey,
    Ed25519PublicKey,
)
from hypothesis import given, settings
from hypothesis import strategies as st

import zelvar_core

# ---- curve arithmetic for hand-made signatures ------------------------------

P = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def _add(a, b):
    x1, y1, z1, t1 = a
    x2, y2, z2, t2 = b
    aa = (y1 - x1) * (y2 - x2) % P
    bb = (y1 + x1) * (y2 + x2) % P
    cc = 2 * t1 * t2 * D % P
    dd = 2 * z1 * z2 % P
    e, f, g, h = bb - aa, dd - cc, dd + cc, bb + aa
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def _mul(k, pt):
    acc = (0, 1, 1, 0)
    while k:
        if k & 1:
            acc = _add(acc, pt)
        pt = _add(pt, pt)
        k >>= 1
    return acc


def _neg(pt):
    x, y, z, t = pt
    return (-x % P, y, z, -t % P)


def _encode(pt):
    x, y, z, _ = pt
    zi = pow(z, P - 2, P)
    x, y = x * zi % P, y * zi % P
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def _decode(raw):
    """The point of a canonical encoding, or None."""
    n = int.from_bytes(raw, "little")
    sign, y = n >> 255, n & ((1 << 255) - 1)
    if y >= P:
        return None
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * SQRT_M1 % P
    if (x * x - x2) % P or (x == 0 and sign):
        return None
    if x & 1 != sign:
        x = P - x
    return (x, y, 1, x * y % P)


def _challenge(r_raw, a_raw, message):
    return int.from_bytes(hashlib.sha512(r_raw + a_raw + message).digest(), "little") % L


IDENTITY = (0, 1, 1, 0)
B = _decode((4 * pow(5, P - 2, P) % P).to_bytes(32, "little"))


def _order_8_point():
    # [L] of a full-order point lands in the 8-torsion; keep the first of order 8.
    y = 2
    while True:
        pt = _decode(y.to_bytes(32, "little"))
        if pt is not None:
            t = _mul(L, pt)
            if _encode(_mul(4, t)) != _encode(IDENTITY):
                return t
        y += 1


T8 = _order_8_point()
SMALL_ORDER_POINTS = [_mul(i, T8) for i in range(8)]


def sig_hex(r_raw: bytes, s: int) -> str:
    return (r_raw + s.to_bytes(32, "little")).hex()


def _scalar(seed: bytes) -> int:
    return int.from_bytes(hashlib.sha512(seed).digest(), "little") % L


# ---- key pairs ---------------------------------------------------------------

HEX64 = re.compile(r"[0-9a-f]{64}")


def test_generate_keypair_shape_and_fingerprint(engine):
    pair = engine.generate_keypair()
    assert list(pair) == ["private_key_pem", "public_key_pem", "fingerprint"]
    assert HEX64.fullmatch(pair["private_key_pem"])
    assert HEX64.fullmatch(pair["public_key_pem"])
    # Over the 32 key bytes, not over the 64 characters of their text.
    digest = hashlib.sha256(bytes.fromhex(pair["public_key_pem"])).hexdigest()
    assert pair["fingerprint"] == "sha256:" + digest


def test_generate_keypair_gives_fresh_keys(engine):
    pairs = [engine.generate_keypair() for _ in range(50)]
    assert len({p["private_key_pem"] for p in pairs}) == 50
    assert len({p["public_key_pem"] for p in pairs}) == 50


def test_generate_keypair_takes_no_arguments(engine):
    with pytest.raises(TypeError):
        engine.generate_keypair(1)


def test_random_source_failure_is_an_internal_fault(engine, monkeypatch):
    # Only builds with test hooks let the suite make getrandom fail.
    monkeypatch.setenv("ZELVAR_TEST_FAIL_RANDOM", "1")
    try:
        result = engine.generate_keypair()
    except BaseException as exc:  # noqa: B036 - the fault is not an Exception
        assert type(exc).__name__ == "InternalFault"
        assert not isinstance(exc, Exception)
        assert "random source" in str(exc)
    else:
        pytest.skip(f"built without test hooks (got {sorted(result)})")
    monkeypatch.delenv("ZELVAR_TEST_FAIL_RANDOM")
    assert HEX64.fullmatch(engine.generate_keypair()["private_key_pem"])


def test_sign_verify_round_trip(engine):
    pair, other = engine.generate_keypair(), engine.generate_keypair()
    chain_hash = "3f9a0c7e" * 8
    sig = engine.sign_ed25519(chain_hash, pair["private_key_pem"])
    assert re.fullmatch(r"[0-9a-f]{128}", sig)
    assert engine.sign_ed25519(chain_hash, pair["private_key_pem"]) == sig  # deterministic
    assert engine.verify_ed25519(chain_hash, sig, pair["public_key_pem"]) is True
    assert engine.verify_ed25519(chain_hash, sig, other["public_key_pem"]) is False
    assert engine.verify_ed25519(chain_hash=chain_hash, signature_hex=sig,
                                 public_key_hex=pair["public_key_pem"]) is True
    assert engine.sign_ed25519(private_key_hex=pair["private_key_pem"],
                               chain_hash=chain_hash) == sig


# ---- RFC 8032 section 7.1 ----------------------------------------------------

RFC8032_VECTORS = {
    "test1": (
        "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
        "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
        "",
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
    ),
    "test2": (
        "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
        "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
        "72",
        "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
    ),
    "test3": (
        "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
        "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
        "af82",
        "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a",
    ),
}


def _utf8_text(message_hex):
    try:
        return bytes.fromhex(message_hex).decode("utf-8")
    except UnicodeDecodeError:
        return None


@pytest.mark.parametrize("name", [n for n, v in RFC8032_VECTORS.items() if _utf8_text(v[2])])
def test_rfc8032_vectors_with_text_messages(engine, name):
    secret, public, message_hex, signature = RFC8032_VECTORS[name]
    message = _utf8_text(message_hex)
    assert engine.sign_ed25519(message, secret) == signature
    assert engine.verify_ed25519(message, signature, public) is True


def test_rfc8032_empty_message_vector_is_refused(engine):
    secret, public, _, signature = RFC8032_VECTORS["test1"]
    assert engine.sign_ed25519("", secret) is None
    assert engine.verify_ed25519("", signature, public) is False


@pytest.mark.parametrize("name", sorted(RFC8032_VECTORS))
def test_rfc8032_vector_keys_pair_up(engine, name):
    # Messages that are not UTF-8 (test3) cannot be passed as text, but the
    # vector's public key must still be the one derived from its secret.
    secret, public, _, _ = RFC8032_VECTORS[name]
    sig = engine.sign_ed25519("block 42", secret)
    assert engine.verify_ed25519("block 42", sig, public) is True


# ---- hexadecimal text ----------------------------------------------------------

KEY = RFC8032_VECTORS["test2"][0]
PUB = RFC8032_VECTORS["test2"][1]
MSG = "r"
SIG = RFC8032_VECTORS["test2"][3]


def test_either_case_in_lower_case_out(engine):
    assert engine.sign_ed25519(MSG, KEY.upper()) == SIG
    mixed = "".join(c.upper() if i % 3 else c for i, c in enumerate(KEY))
    assert engine.sign_ed25519(MSG, mixed) == SIG
    assert engine.verify_ed25519(MSG, SIG.upper(), PUB) is True
    assert engine.verify_ed25519(MSG, SIG, PUB.upper()) is True


@pytest.mark.parametrize(
    "key",
    [
        KEY[:62], KEY + "00", KEY[:63], KEY + "0",  # 62, 66, 63, 65 digits
        "", KEY[:31] + "g" + KEY[32:], KEY[:31] + "-" + KEY[32:],
        " " + KEY[1:], KEY[:-1] + " ", " " + KEY, KEY + "\n",
        "0x" + KEY[2:], KEY[:10] + "\x00" + KEY[11:],
        KEY[:31] + "\u0663" + KEY[33:],  # ARABIC-INDIC DIGIT THREE: 2 UTF-8 bytes
        KEY[:61] + "\uff21",  # FULLWIDTH LATIN CAPITAL A: 64 UTF-8 bytes in all
    ],
)
def test_unusable_private_key_gives_none(engine, key):
    assert engine.sign_ed25519(MSG, key) is None


def test_empty_chain_hash_gives_none(engine):
    assert engine.sign_ed25519("", KEY) is None


@pytest.mark.parametrize(
    "sig, pub",
    [
        (SIG[:126], PUB), (SIG + "00", PUB), (SIG[:127], PUB), (SIG + "0", PUB),
        (SIG, PUB[:62]), (SIG, PUB + "00"), (SIG, PUB[:63]),
        ("", PUB), (SIG, ""),
        (SIG[:64] + "z" + SIG[65:], PUB), (SIG, PUB[:5] + "x" + PUB[6:]),
        (" " + SIG[1:], PUB), (SIG, PUB[:-1] + " "), (SIG + " ", PUB),
        (SIG[:126] + "\u00e9", PUB),  # 128 bytes of UTF-8, but not hex
    ],
)
def test_malformed_signature_or_key_gives_false(engine, sig, pub):
    assert engine.verify_ed25519(MSG, sig, pub) is False


def _flip_digit(text, i):
    return text[:i] + format(int(text[i], 16) ^ 0x1, "x") + text[i + 1:]


def test_every_signature_digit_matters(engine):
    for i in range(128):
        assert engine.verify_ed25519(MSG, _flip_digit(SIG, i), PUB) is False, i


def test_every_public_key_digit_matters(engine):
    for i in range(64):
        assert engine.verify_ed25519(MSG, SIG, _flip_digit(PUB, i)) is False, i


@pytest.mark.parametrize("chain_hash", ["s", "R", "r ", " r", "rr"])
def test_changed_chain_hash_gives_false(engine, chain_hash):
    assert engine.verify_ed25519(chain_hash, SIG, PUB) is False


@pytest.mark.parametrize("chain_hash", ["ab", "00ff", "é✓ block", "a" * 5000])
def test_chain_hash_is_signed_as_its_utf8_bytes(engine, chain_hash):
    # "ab" is the two bytes 0x61 0x62, not the one byte 0xab.
    expected = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(KEY)).sign(
        chain_hash.encode("utf-8"))
    assert engine.sign_ed25519(chain_hash, KEY) == expected.hex()


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet="0123456789abcdefABCDEFgG \x00é", min_size=60, max_size=68))
def test_private_key_text_accepted_exactly_when_32_bytes_of_hex(engine_once, text):
    result = engine_once.sign_ed25519("m", text)
    if re.fullmatch(r"[0-9a-fA-F]{64}", text):
        expected = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(text)).sign(b"m")
        assert result == expected.hex()
    else:
        assert result is None


any_text = st.text(st.characters(blacklist_categories=("Cs",)), max_size=140)


@settings(max_examples=300, deadline=None)
@given(chain_hash=any_text, signature=any_text, public=any_text)
def test_arbitrary_texts_never_raise(engine_once, chain_hash, signature, public):
    assert engine_once.verify_ed25519(chain_hash, signature, public) is False
    result = engine_once.sign_ed25519(chain_hash, public)
    assert result is None or re.fullmatch(r"[0-9a-f]{128}", result)



# ---- the verification equation ----------------------------------------------


def test_s_at_or_above_l_is_refused_even_when_the_equation_holds(engine):
    r_raw, s = bytes.fromhex(SIG[:64]), int.from_bytes(bytes.fromhex(SIG[64:]), "little")
    assert engine.verify_ed25519(MSG, sig_hex(r_raw, s), PUB) is True
    # [S + L]B == [S]B, so S + L satisfies the equation; the bound refuses it.
    assert engine.verify_ed25519(MSG, sig_hex(r_raw, s + L), PUB) is False
    assert engine.verify_ed25519(MSG, sig_hex(r_raw, s + 7 * L), PUB) is False
    assert engine.verify_ed25519(MSG, sig_hex(r_raw, 2**256 - 1), PUB) is False


def test_s_equal_to_l_is_refused(engine):
    # With the identity as public key and as R, [S]B - [k]A == R holds for
    # S = 0 and, modulo L, for S = L: only the first may verify.
    ident = _encode(IDENTITY)
    assert engine.verify_ed25519("m", sig_hex(ident, 0), ident.hex()) is True
    assert engine.verify_ed25519("m", sig_hex(ident, L), ident.hex()) is False
    assert engine.verify_ed25519("m", sig_hex(ident, L - 1), ident.hex()) is False


def _small_order_forgery(a_raw):
    """A message and an (R, S = 0) signature that verify under the
    small-order key a_raw: R must equal -[k]A, which happens for about one
    message in eight."""
    # A non-canonical encoding stands for the point of y mod p; a sign bit
    # on x = 0 changes nothing.
    n = int.from_bytes(a_raw, "little")
    y, sign = (n & ((1 << 255) - 1)) % P, n >> 255
    a = _decode((y | sign << 255).to_bytes(32, "little")) or _decode(y.to_bytes(32, "little"))
    for i in range(2000):
        message = f"block {i}"
        for r_pt in SMALL_ORDER_POINTS:
            r_raw = _encode(r_pt)
            k = _challenge(r_raw, a_raw, message.encode())
            if _encode(_neg(_mul(k % 8, a))) == r_raw:  # A's order divides 8
                return message, sig_hex(r_raw, 0)
    raise AssertionError("no forgery found")


@pytest.mark.parametrize("index", range(8))
def test_small_order_public_keys_and_r_are_accepted(engine, index):
    a_raw = _encode(SMALL_ORDER_POINTS[index])
    message, sig = _small_order_forgery(a_raw)
    assert engine.verify_ed25519(message, sig, a_raw.hex()) is True


def test_equation_is_cofactorless(engine):
    # Key A' = [a]B + T with T of order 8, signature S = r + k*a. Then
    # [S]B - [k]A' = R - [k]T: it equals R only when k is a multiple of 8,
    # whereas a cofactored check ([8][S]B == [8]R + [8][k]A') passes always.
    a = _scalar(b"mixed key")
    a_raw = _encode(_add(_mul(a, B), T8))
    seen = set()
    for i in range(200):
        message = f"chain {i}"
        r = _scalar(message.encode())
        r_raw = _encode(_mul(r, B))
        k = _challenge(r_raw, a_raw, message.encode())
        sig = sig_hex(r_raw, (r + k * a) % L)
        verdict = engine.verify_ed25519(message, sig, a_raw.hex())
        assert verdict is (k % 8 == 0), (message, k % 8)
        seen.add(verdict)
        if seen == {True, False}:
            break
    assert seen == {True, False}


def test_r_is_compared_as_encoded_bytes(engine):
    # The same point R written with a non-canonical y (y + p) is refused.
    ident = _encode(IDENTITY)
    assert engine.verify_ed25519("m", sig_hex(ident, 0), ident.hex()) is True
    r_nc = (1 + P).to_bytes(32, "little")
    assert engine.verify_ed25519("m", sig_hex(r_nc, 0), ident.hex()) is False


def test_public_key_off_the_curve_gives_false(engine):
    y = 2
    while _decode(y.to_bytes(32, "little")) is not None:
        y += 1
    assert engine.verify_ed25519(MSG, SIG, y.to_bytes(32, "little").hex()) is False


# Non-canonical encodings of points that also have a canonical one: y + p for
# y = 0 and y = 1, and x = 0 written with the sign bit set. RFC 8032's
# decoding refuses them, and so does verify_ed25519, so that one key has one
# text; each has a signature here that the decoded point would accept.
NON_CANONICAL_KEYS = {
    "y = p (y = 0)": P.to_bytes(32, "little"),
    "y = p + 1 (identity)": (P + 1).to_bytes(32, "little"),
    "y = p + 1 with sign bit": (P + 1 + 2**255).to_bytes(32, "little"),
    "identity with sign bit": (1 + 2**255).to_bytes(32, "little"),
    "y = p - 1 with sign bit": (P - 1 + 2**255).to_bytes(32, "little"),
}


@pytest.mark.parametrize("name", sorted(NON_CANONICAL_KEYS))
def test_non_canonical_public_key_encodings_are_refused(engine, name):
    a_raw = NON_CANONICAL_KEYS[name]
    message, sig = _small_order_forgery(a_raw)
    assert engine.verify_ed25519(message, sig, a_raw.hex()) is False


# ---- interoperation with the cryptography package ----------------------------


def test_our_keys_work_in_cryptography(engine):
    pair = engine.generate_keypair()
    theirs = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(pair["private_key_pem"]))
    assert theirs.public_key().public_bytes_raw().hex() == pair["public_key_pem"]
    chain_hash = "sha256:block-7"
    sig = engine.sign_ed25519(chain_hash, pair["private_key_pem"])
    Ed25519PublicKey.from_public_bytes(bytes.fromhex(pair["public_key_pem"])).verify(
        bytes.fromhex(sig), chain_hash.encode())
    assert theirs.sign(chain_hash.encode()).hex() == sig
    with pytest.raises(InvalidSignature):
        Ed25519PublicKey.from_public_bytes(bytes.fromhex(pair["public_key_pem"])).verify(
            bytes.fromhex(sig), b"sha256:block-8")


def test_cryptography_keys_work_here(engine):
    key = Ed25519PrivateKey.generate()
    private_hex = key.private_bytes_raw().hex()
    public_hex = key.public_key().public_bytes_raw().hex()
    chain_hash = "ledger/äöü/0001"
    theirs = key.sign(chain_hash.encode()).hex()
    assert engine.verify_ed25519(chain_hash, theirs, public_hex) is True
    assert engine.sign_ed25519(chain_hash, private_hex) == theirs
    assert engine.verify_ed25519(chain_hash + "x", theirs, public_hex) is False


@settings(max_examples=200, deadline=None)
@given(seed=st.binary(min_size=32, max_size=32),
       chain_hash=st.text(st.characters(blacklist_categories=("Cs",)), min_size=1, max_size=300))
def test_signatures_and_keys_match_cryptography_for_any_key(engine_once, seed, chain_hash):
    # Signing and key derivation run on libsodium; cryptography's OpenSSL is
    # the reference, byte for byte, and each side verifies the other.
    theirs = Ed25519PrivateKey.from_private_bytes(seed)
    public_hex = theirs.public_key().public_bytes_raw().hex()
    expected = theirs.sign(chain_hash.encode()).hex()
    assert engine_once.sign_ed25519(chain_hash, seed.hex()) == expected
    assert engine_once.verify_ed25519(chain_hash, expected, public_hex) is True
    pair = engine_once.generate_keypair()
    sig = engine_once.sign_ed25519(chain_hash, pair["private_key_pem"])
    theirs = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(pair["private_key_pem"]))
    assert theirs.public_key().public_bytes_raw().hex() == pair["public_key_pem"]
    assert theirs.sign(chain_hash.encode()).hex() == sig


# ---- libsodium's verdict against ours ------------------------------------------
#
# verify_ed25519 takes libsodium's acceptance as final and asks OpenSSL
# whenever libsodium refuses. That is only right if everything libsodium
# accepts is valid under our rules; the cases below hold libsodium's own
# answers (called directly through ctypes) beside ours.


def _sodium_verifier():
    import ctypes
    import ctypes.util

    name = ctypes.util.find_library("sodium")
    if name is None:
        pytest.skip("libsodium not found")
    lib = ctypes.CDLL(name)
    assert lib.sodium_init() >= 0
    fn = lib.crypto_sign_ed25519_verify_detached
    fn.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_char_p]
    fn.restype = ctypes.c_int

    def accepts(message: str, sig: str, pub: str) -> bool:
        m = message.encode()
        return fn(bytes.fromhex(sig), m, len(m), bytes.fromhex(pub)) == 0

    return accepts


@pytest.fixture(scope="module")
def sodium_accepts():
    return _sodium_verifier()


def _mixed_key_signature(want_k_mod_8_zero):
    """Key [a]B + T8 (full order, not small), an honest signature; valid
    cofactorless exactly when k is a multiple of 8."""
    a = _scalar(b"mixed key")
    a_raw = _encode(_add(_mul(a, B), T8))
    for i in range(400):
        message = f"chain {i}"
        r = _scalar(message.encode())
        r_raw = _encode(_mul(r, B))
        k = _challenge(r_raw, a_raw, message.encode())
        if (k % 8 == 0) == want_k_mod_8_zero:
            return message, sig_hex(r_raw, (r + k * a) % L), a_raw.hex()
    raise AssertionError("no message found")


def _small_r_full_order_key():
    """A small-order R under an ordinary key: with S = k*a the equation
    leaves [S]B - [k]A = identity, so R must be the identity."""
    a = _scalar(b"ordinary key")
    a_raw = _encode(_mul(a, B))
    r_raw = _encode(IDENTITY)
    k = _challenge(r_raw, a_raw, b"block 9")
    return "block 9", sig_hex(r_raw, k * a % L), a_raw.hex()


def _small_r_mixed_key():
    """A small-order R other than the identity under a key of full (not
    small) order: [S]B - [k]([a]B + T8) = -[k]T8 when S = k*a."""
    a = _scalar(b"mixed key 2")
    a_pt = _add(_mul(a, B), T8)
    a_raw = _encode(a_pt)
    for i in range(2000):
        message = f"block {i}"
        for r_pt in SMALL_ORDER_POINTS[1:]:
            r_raw = _encode(r_pt)
            k = _challenge(r_raw, a_raw, message.encode())
            if _encode(_neg(_mul(k % 8, T8))) == r_raw:
                return message, sig_hex(r_raw, k * a % L), a_raw.hex()
    raise AssertionError("no message found")


def _verdict_cases():
    r_raw, s = bytes.fromhex(SIG[:64]), int.from_bytes(bytes.fromhex(SIG[64:]), "little")
    ident = _encode(IDENTITY)
    cases = {
        # name: (message, signature, public key, our answer, libsodium's)
        "valid": (MSG, SIG, PUB, True, True),
        "valid, upper-case hex": (MSG, SIG.upper(), PUB.upper(), True, True),
        "other message": ("s", SIG, PUB, False, False),
        "S + L": (MSG, sig_hex(r_raw, s + L), PUB, False, False),
        "S + 15 L": (MSG, sig_hex(r_raw, s + 15 * L), PUB, False, False),
        "S = L, identity key and R": ("m", sig_hex(ident, L), ident.hex(), False, False),
        "mixed-order key, k = 0 mod 8": (*_mixed_key_signature(True), True, True),
        "mixed-order key, k != 0 mod 8": (*_mixed_key_signature(False), False, False),
        "identity R, full-order key": (*_small_r_full_order_key(), True, False),
        "order-8 R, mixed-order key": (*_small_r_mixed_key(), True, False),
        "identity key and R, S = 0": ("m", sig_hex(ident, 0), ident.hex(), True, False),
    }
    for i, pt in enumerate(SMALL_ORDER_POINTS):
        a_raw = _encode(pt)
        cases[f"small-order key {i}"] = (*_small_order_forgery(a_raw), a_raw.hex(), True, False)
    for name, a_raw in NON_CANONICAL_KEYS.items():
        cases[f"non-canonical key: {name}"] = (
            *_small_order_forgery(a_raw), a_raw.hex(), False, False)
    return cases


VERDICT_CASES = _verdict_cases()


@pytest.mark.parametrize("name", sorted(VERDICT_CASES))
def test_libsodium_accepts_only_what_we_accept(engine, sodium_accepts, name):
    message, sig, pub, ours, sodium = VERDICT_CASES[name]
    assert engine.verify_ed25519(message, sig, pub) is ours
    # The property the shortcut rests on: libsodium's acceptance implies ours.
    assert not sodium_accepts(message, sig, pub) or ours
    # libsodium 1.0.18's observed answer, pinned so that the cases where it
    # refuses a signature we accept (small-order key or R) stay covered by
    # the OpenSSL fallback.
    assert sodium_accepts(message, sig, pub) is sodium


@settings(max_examples=300, deadline=None)
@given(seed=st.binary(min_size=32, max_size=32), chain_hash=st.text(min_size=1, max_size=40),
       flip=st.integers(min_value=-1, max_value=191), xor=st.integers(min_value=1, max_value=255))
def test_libsodium_acceptance_implies_ours_under_damage(engine_once, sodium_accepts, seed,
                                                        chain_hash, flip, xor):
    # An honest signature, then one byte of signature (0..63) or key
    # (64..95) changed, or a bit pattern folded into the top of S
    # (96..191, where S >= L is likely); -1 leaves it intact.
    key = Ed25519PrivateKey.from_private_bytes(seed)
    sig = bytearray(key.sign(chain_hash.encode()))
    pub = bytearray(key.public_key().public_bytes_raw())
    if 0 <= flip < 64:
        sig[flip] ^= xor
    elif 64 <= flip < 96:
        pub[flip - 64] ^= xor
    elif flip >= 96:
        sig[63] ^= xor & 0xf0
    ours = engine_once.verify_ed25519(chain_hash, sig.hex(), pub.hex())
    if sodium_accepts(chain_hash, sig.hex(), pub.hex()):
        assert ours is True
    if flip == -1:
        assert ours is True


# ---- argument conversion -----------------------------------------------------


@pytest.mark.parametrize(
    "method, args, name",
    [
        ("sign_ed25519", (1, KEY), "chain_hash"),
        ("sign_ed25519", (MSG, bytes.fromhex(KEY)), "private_key_hex"),
        ("verify_ed25519", (MSG, SIG, None), "public_key_hex"),
        ("verify_ed25519", (MSG, bytearray(b"00"), PUB), "signature_hex"),
    ],
)
def test_non_str_argument_is_a_type_error(engine, method, args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        getattr(engine, method)(*args)


def test_lone_surrogate_is_a_unicode_error(engine):
    with pytest.raises(UnicodeEncodeError):
        engine.sign_ed25519("\udc80", KEY)
    with pytest.raises(UnicodeEncodeError):
        engine.verify_ed25519(MSG, SIG, "\ud800" * 64)


def test_missing_or_doubled_argument_is_a_type_error(engine):
    with pytest.raises(TypeError, match="private_key_hex"):
        engine.sign_ed25519(MSG)
    with pytest.raises(TypeError, match=r"ZelvarEngine\.sign_ed25519\(\)"):
        engine.sign_ed25519(MSG, KEY, chain_hash=MSG)


@settings(max_examples=300, deadline=None)
@given(seed=st.binary(min_size=32, max_size=32), message=st.text(min_size=1, max_size=40),
       damage=st.lists(st.tuples(st.integers(0, 95), st.integers(1, 255)), max_size=3))
def test_verdicts_equal_openssl_for_damaged_inputs(engine_once, seed, message, damage):
    # Signature bytes 0-63, key bytes 64-95: whatever is damaged, the answer
    # is the one OpenSSL (through cryptography) gives for a canonical key.
    private = Ed25519PrivateKey.from_private_bytes(seed)
    public = bytearray(private.public_key().public_bytes_raw())
    signature = bytearray(private.sign(message.encode()))
    for index, xor in damage:
        target, i = (signature, index) if index < 64 else (public, index - 64)
        target[i] ^= xor
    try:
        Ed25519PublicKey.from_public_bytes(bytes(public)).verify(bytes(signature), message.encode())
        expected = True
    except (InvalidSignature, ValueError):
        expected = False
    ours = engine_once.verify_ed25519(message, signature.hex(), public.hex())
    if ours != expected:
        # The one intended difference: non-canonical key encodings are refused.
        y = int.from_bytes(bytes(public), "little") & ((1 << 255) - 1)
        assert expected and (y >= 2**255 - 19 or (public[31] & 0x80 and y in (1, 2**255 - 20)))
