"""Key-shaped test values, drawn from os.urandom at run time.

A template names the alphabet and length of each random run, for example
"ghp_{alnum:36}"; nothing key-shaped is written down in a test.
"""
from __future__ import annotations

import math
import re
import secrets
import string
import zlib

ALPHABETS = {
    "alnum": string.ascii_letters + string.digits,
    "alpha": string.ascii_letters,
    "lower": string.ascii_lowercase + string.digits,
    "upper": string.ascii_uppercase + string.digits,
    "b32": string.ascii_uppercase + "234567",
    "hex": "0123456789abcdef",
    "digits": string.digits,
    "b64": string.ascii_letters + string.digits + "+/",
    "b64url": string.ascii_letters + string.digits + "-_",
    "bech32": "023456789ACDEFGHJKLMNPQRSTUVWXYZ",  # upper-case Bech32 (age identities)
}

_FIELD = re.compile(r"\{(\w+):(\d+)\}")


# Words the confirmation step reads as a stand-in (in lower, Capitalised
# and UPPER spelling), so a drawn key must not spell one by chance.
_STAND_IN_WORDS = ("your", "example", "test", "fake", "dummy", "xxx", "changeme", "change_me",
                   "placeholder", "sample", "redacted", "replace", "insert", "mock", "demo",
                   "here", "todo", "secret", "password", "12345", "abcdef", "token")
_STAND_IN = re.compile("|".join(re.escape(v) for w in _STAND_IN_WORDS
                                for v in (w, w.capitalize(), w.upper())))


def _entropy(s: str) -> float:
    n = len(s)
    return -sum(c / n * math.log2(c / n) for c in (s.count(ch) for ch in set(s)))


def random_run(alphabet: str, n: int) -> str:
    """n characters of the alphabet, redrawn while they hold a run of three
    of one character, spell a stand-in word, lack a digit where the alphabet
    mixes letters and digits (all letters reads as a name), or fall in the
    low-entropy tail of the draws, so a test never fails on an unlucky draw."""
    mixed = any(c.isdigit() for c in alphabet) and any(c.isalpha() for c in alphabet)
    while True:
        s = "".join(secrets.choice(alphabet) for _ in range(n))
        if re.search(r"(.)\1\1", s) or _STAND_IN.search(s):
            continue
        if mixed and n >= 8 and not (any(c.isdigit() for c in s) and any(c.isalpha() for c in s)):
            continue
        if n >= 16 and len(alphabet) >= 32 and _entropy(s) < 3.9:
            continue
        return s


_BASE62 = string.digits + string.ascii_uppercase + string.ascii_lowercase
CHECKSUM = "{crc32b62}"


def crc32_base62(body: str) -> str:
    """The six base62 digits (most significant first, padded with 0) of the
    CRC-32 of `body`, as GitHub and npm end their tokens."""
    n, digits = zlib.crc32(body.encode()), ""
    for _ in range(6):
        n, d = divmod(n, 62)
        digits = _BASE62[d] + digits
    return digits


def with_checksums(value: str) -> str:
    """Each CHECKSUM mark replaced by the checksum of what stands between the
    last '_' before it and the mark."""
    while CHECKSUM in value:
        at = value.index(CHECKSUM)
        body = value[value.rfind("_", 0, at) + 1:at]
        value = value[:at] + crc32_base62(body) + value[at + len(CHECKSUM):]
    return value


def fill(template: str) -> str:
    """The template with its random runs drawn and its checksums computed."""
    return with_checksums(_FIELD.sub(lambda m: random_run(ALPHABETS[m.group(1)], int(m.group(2))), template))
