"""Signing throughput against the `cryptography` package doing the same job
from Python, hex text in and out: Ed25519 sign, verify and key-pair
generation, HMAC-SHA256 sign and verify.

Run: .venv/bin/python bench/bench_signing.py   (or bench/run.sh signing)
"""
from __future__ import annotations

import hashlib
import hmac
import os
import sys
import tempfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives import hmac as crypto_hmac
from cryptography.hazmat.primitives.asymmetric.ed25519 import (
    Ed25519PrivateKey,
    Ed25519PublicKey,
)

sys.path.insert(0, os.path.dirname(__file__))
from harness import Table  # noqa: E402

import zelvar_core  # noqa: E402

# ---- the peer: the same jobs written with cryptography ------------------------


def peer_generate_keypair() -> dict:
    key = Ed25519PrivateKey.generate()
    public = key.public_key().public_bytes_raw()
    return {
        "private_key_pem": key.private_bytes_raw().hex(),
        "public_key_pem": public.hex(),
        "fingerprint": "sha256:" + hashlib.sha256(public).hexdigest(),
    }


def peer_sign_ed25519(chain_hash: str, private_key_hex: str) -> str:
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(private_key_hex))
    return key.sign(chain_hash.encode()).hex()


def peer_verify_ed25519(chain_hash: str, signature_hex: str, public_key_hex: str) -> bool:
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(public_key_hex))
    try:
        key.verify(bytes.fromhex(signature_hex), chain_hash.encode())
    except InvalidSignature:
        return False
    return True


def peer_sign_chain_hash(chain_hash: str, secret_key: str) -> str:
    mac = crypto_hmac.HMAC(secret_key.encode(), hashes.SHA256())
    mac.update(chain_hash.encode())
    return mac.finalize().hex()


def peer_verify_chain_hash(chain_hash: str, signature: str, secret_key: str) -> bool:
    return hmac.compare_digest(peer_sign_chain_hash(chain_hash, secret_key), signature)


# ---- the runs ------------------------------------------------------------------


def main() -> None:
    os.chdir(tempfile.mkdtemp(prefix="zelvar-bench-"))  # the engine makes its workspace here
    engine = zelvar_core.ZelvarEngine()
    pair = engine.generate_keypair()
    private, public = pair["private_key_pem"], pair["public_key_pem"]
    chain_hash = hashlib.sha256(b"block 1").hexdigest()  # a typical 64-character chain hash
    secret = "enterprise-hub-shared-secret"
    signature = engine.sign_ed25519(chain_hash, private)
    tag = engine.sign_chain_hash(chain_hash, secret)
    # One digit of R changed: a refused signature takes the slower road here.
    wrong = signature[:10] + ("0" if signature[10] != "0" else "1") + signature[11:]
    # The identity as key and as R with S = 0 verifies under the cofactorless
    # equation for any message; libsodium refuses it, OpenSSL has the last word.
    identity = "01" + "00" * 31
    small_order_sig = identity + "00" * 32

    # Both sides must give the same answers before their speed means anything.
    assert peer_sign_ed25519(chain_hash, private) == signature
    assert peer_verify_ed25519(chain_hash, signature, public)
    assert engine.verify_ed25519(chain_hash, signature, public)
    assert not peer_verify_ed25519(chain_hash, wrong, public)
    assert not engine.verify_ed25519(chain_hash, wrong, public)
    assert peer_verify_ed25519(chain_hash, small_order_sig, identity)
    assert engine.verify_ed25519(chain_hash, small_order_sig, identity)
    assert peer_sign_chain_hash(chain_hash, secret) == tag
    assert peer_verify_chain_hash(chain_hash, tag, secret)
    assert engine.verify_chain_hash(chain_hash, tag, secret)

    table = Table("Signatures, one call each (hex text in and out)", "cryptography")
    ratios = {
        "Ed25519 sign": table.compare(
            "Ed25519 sign",
            lambda: engine.sign_ed25519(chain_hash, private),
            lambda: peer_sign_ed25519(chain_hash, private)),
        "Ed25519 verify": table.compare(
            "Ed25519 verify",
            lambda: engine.verify_ed25519(chain_hash, signature, public),
            lambda: peer_verify_ed25519(chain_hash, signature, public)),
        "Ed25519 verify, wrong signature": table.compare(
            "Ed25519 verify, wrong signature",
            lambda: engine.verify_ed25519(chain_hash, wrong, public),
            lambda: peer_verify_ed25519(chain_hash, wrong, public)),
        "Ed25519 verify, small-order key": table.compare(
            "Ed25519 verify, small-order key and R",
            lambda: engine.verify_ed25519(chain_hash, small_order_sig, identity),
            lambda: peer_verify_ed25519(chain_hash, small_order_sig, identity)),
        "Ed25519 key pair": table.compare(
            "Ed25519 key pair + fingerprint",
            engine.generate_keypair,
            peer_generate_keypair),
        "HMAC sign": table.compare(
            "HMAC-SHA256 sign",
            lambda: engine.sign_chain_hash(chain_hash, secret),
            lambda: peer_sign_chain_hash(chain_hash, secret)),
        "HMAC verify": table.compare(
            "HMAC-SHA256 verify",
            lambda: engine.verify_chain_hash(chain_hash, tag, secret),
            lambda: peer_verify_chain_hash(chain_hash, tag, secret)),
        "HMAC sign, 100-byte secret, 4 KiB chain hash": table.compare(
            "HMAC-SHA256 sign, long secret and text",
            lambda: engine.sign_chain_hash("x" * 4096, "s" * 100),
            lambda: peer_sign_chain_hash("x" * 4096, "s" * 100)),
    }
    slower = [name for name, r in ratios.items() if r < 1.0]
    print("\nslower than the peer on: " + (", ".join(slower) if slower else "nothing"))


if __name__ == "__main__":
    main()
