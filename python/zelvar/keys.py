"""Ed25519 and HMAC keys as the command line reads and writes them.

The engine hands keys around as hexadecimal text (32 bytes each) under the
historical field names `private_key_pem` and `public_key_pem`. The command
line calls them what they hold, `private_key_hex` and `public_key_hex`, still
reads key files with the old names, and also reads and writes the PEM files
(PKCS#8 private key, SubjectPublicKeyInfo public key) that OpenSSL uses.
"""

from __future__ import annotations

import json
import os
import re
import stat
import sys
from typing import Any

HEX_KEY = re.compile(r"[0-9a-fA-F]{64}")

# Field names of a key file: ours first, then the engine's.
FIELDS = {
    "private": ("private_key_hex", "private_key_pem"),
    "public": ("public_key_hex", "public_key_pem"),
}


class KeyFileError(ValueError):
    """A key or key file that holds no usable key; the text says why."""


def renamed(pair: dict[str, Any]) -> dict[str, Any]:
    """The engine's key pair with fields named for what they hold."""
    return {"private_key_hex": pair["private_key_pem"],
            "public_key_hex": pair["public_key_pem"],
            "fingerprint": pair["fingerprint"]}


def warn_if_exposed(path: str) -> None:
    """Warn, as ssh does, when a secret key file is open to other users."""
    try:
        mode = stat.S_IMODE(os.stat(path).st_mode)
    except OSError:
        return
    if mode & 0o077:
        sys.stderr.write(f"zelvar: warning: key file {path} is accessible by other users "
                         f"(permissions {mode:04o}); restrict it with 'chmod 600 {path}'\n")


def read_text(path: str) -> str:
    from zelvar.input_files import KEY_LIMIT, InputFileError, read_bytes

    try:
        text = read_bytes(path, "key file", KEY_LIMIT).decode("utf-8")
    except InputFileError as error:
        raise KeyFileError(str(error)) from None
    except UnicodeDecodeError:
        raise KeyFileError(f"cannot read key file {path}: not UTF-8 text") from None
    return text[:-1] if text.endswith("\n") else text


def ed25519_key(text: str, kind: str, source: str) -> str:
    """The hexadecimal Ed25519 key (`kind` "private" or "public") held by
    `text`: bare hexadecimal, the JSON of `zelvar keygen --output`, or PEM.
    A verifier given a private key uses its public half."""
    stripped = text.strip()
    if stripped.startswith("-----BEGIN"):
        value = _from_pem(stripped, kind, source)
    elif stripped.startswith("{"):
        value = _from_json(stripped, kind, source)
    else:
        value = stripped
    if not HEX_KEY.fullmatch(value):
        raise KeyFileError(f"{source} holds no Ed25519 {kind} key "
                        "(64 hexadecimal digits, a key file of 'zelvar keygen', or PEM)")
    return value.lower()


def _from_json(text: str, kind: str, source: str) -> str:
    try:
        keys = json.loads(text)
    except ValueError:
        keys = None
    if isinstance(keys, dict):
        for field in FIELDS[kind]:
            if isinstance(keys.get(field), str):
                return str(keys[field])
    raise KeyFileError(f"{source} has no \"{FIELDS[kind][0]}\"")


def _require_pem() -> None:
    """cryptography reads and writes PEM: an optional dependency, installed
    with the `pem` extra."""
    try:
        import cryptography  # noqa: F401
    except ImportError:
        raise KeyFileError("PEM keys need the 'cryptography' package: "
                           "pip install 'zelvar_core[pem]'") from None


def _from_pem(text: str, kind: str, source: str) -> str:
    _require_pem()
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519

    raw = serialization.Encoding.Raw
    try:
        if "PRIVATE KEY" in text.split("\n", 1)[0]:
            private = serialization.load_pem_private_key(text.encode(), password=None)
            if not isinstance(private, ed25519.Ed25519PrivateKey):
                raise KeyFileError(f"{source} holds a PEM key that is not Ed25519")
            if kind == "private":
                return private.private_bytes(raw, serialization.PrivateFormat.Raw,
                                             serialization.NoEncryption()).hex()
            return private.public_key().public_bytes(raw, serialization.PublicFormat.Raw).hex()
        public = serialization.load_pem_public_key(text.encode())
    except TypeError as error:  # a password is needed
        raise KeyFileError(f"{source} holds an encrypted PEM key; "
                           "decrypt it with 'openssl pkey' first") from error
    except ValueError as error:  # the library's text is long and generic
        raise KeyFileError(f"{source} holds no readable PEM key") from error
    if not isinstance(public, ed25519.Ed25519PublicKey):
        raise KeyFileError(f"{source} holds a PEM key that is not Ed25519")
    if kind == "private":
        raise KeyFileError(f"{source} holds a public key; signing needs the private key")
    return public.public_bytes(raw, serialization.PublicFormat.Raw).hex()


def pem_pair(private_hex: str) -> tuple[bytes, bytes]:
    """PKCS#8 private and SubjectPublicKeyInfo public PEM of an Ed25519 key.
    Raises KeyFileError without the `pem` extra."""
    _require_pem()
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519

    private = ed25519.Ed25519PrivateKey.from_private_bytes(bytes.fromhex(private_hex))
    private_pem = private.private_bytes(serialization.Encoding.PEM,
                                        serialization.PrivateFormat.PKCS8,
                                        serialization.NoEncryption())
    public_pem = private.public_key().public_bytes(serialization.Encoding.PEM,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo)
    return private_pem, public_pem


def create_private_file(path: str, data: bytes) -> None:
    """Write a new file readable by its owner only; never overwrite one."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as out:
        out.write(data)


# The host's own identity, which signs the manifests of its deliveries.
IDENTITY = os.path.join(".zelvar", "identity.json")


def local_identity(path: str | None = None) -> tuple[str, str, str | None]:
    """The private key that signs this host's deliveries, from `path` (a key
    file as `keygen` writes it, or PEM), else from .zelvar/identity.json,
    which is created on first use (readable by its owner only). Returns the
    private key, the file it came from, and the public key when the file was
    created now (to be registered with the hub's verifiers), else None.

    Raises KeyFileError for a file that holds no usable private key.
    """
    if path is None and not os.path.lexists(IDENTITY):
        import hashlib

        from zelvar import _native

        private, public = _native.generate_keypair()
        fingerprint = "sha256:" + hashlib.sha256(bytes.fromhex(public)).hexdigest()
        os.makedirs(os.path.dirname(IDENTITY), exist_ok=True)
        # Written whole under a name of its own, then linked into place: a
        # deliverer starting at the same moment reads either no file or all
        # of one, and the first link wins.
        draft = f"{IDENTITY}.{os.getpid()}.new"
        create_private_file(draft, (json.dumps({
            "private_key_hex": private, "public_key_hex": public,
            "fingerprint": fingerprint}) + "\n").encode())
        try:
            os.link(draft, IDENTITY)
            return private, IDENTITY, public
        except FileExistsError:
            pass  # another deliverer made it first: use theirs
        finally:
            os.unlink(draft)
    source = path if path is not None else IDENTITY
    return ed25519_key(read_text(source), "private", source), source, None
