"""Key-shaped test values, drawn from os.urandom at run time.

A template names the alphabet and length of each random run, for example
"ghp_{alnum:36}"; nothing key-shaped is written down in a test.
"""
from __future__ import annotations

import re
import secrets
import string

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
}

_FIELD = re.compile(r"\{(\w+):(\d+)\}")


# What the confirmation reads as a stand-in (a run of one character, the
# placeholder words): a random key holds one now and then (a 40-character
# key about once in 4,000 draws), and a test must not fail on such a draw.
_STAND_IN = re.compile(r"(.)\1\1|your|example|test|fake|dummy|xxx|change_?me|placeholder|sample|redacted|"
                       r"replace|insert|mock|demo|here|todo|secret|password|token|12345|abcdef", re.IGNORECASE)


def random_run(alphabet: str, n: int) -> str:
    """n characters of the alphabet, redrawn while they read as a stand-in."""
    while True:
        s = "".join(secrets.choice(alphabet) for _ in range(n))
        if not _STAND_IN.search(s):
            return s


def fill(template: str) -> str:
    return _FIELD.sub(lambda m: random_run(ALPHABETS[m.group(1)], int(m.group(2))), template)
