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


def random_run(alphabet: str, n: int) -> str:
    """n characters of the alphabet, redrawn while they hold a run of three
    of one character or spell a placeholder word, so a test never fails on
    a one-in-a-million draw."""
    while True:
        s = "".join(secrets.choice(alphabet) for _ in range(n))
        if not re.search(r"(.)\1\1|xxx|XXX|test|Test|TEST|your|Your|YOUR", s):
            return s


def fill(template: str) -> str:
    return _FIELD.sub(lambda m: random_run(ALPHABETS[m.group(1)], int(m.group(2))), template)
