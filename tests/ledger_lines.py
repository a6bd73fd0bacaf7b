"""Shared helpers for the ledger tests: the journal's line format written out
independently of the engine, from the escaping table."""
from __future__ import annotations

import json
from pathlib import Path

JOURNAL = Path(".zelvar") / "ledger.journal"
FIELDS = ("entry_id", "timestamp_utc", "chain_hash", "signature", "is_synced")

_SHORT = {0x22: '\\"', 0x5C: "\\\\", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f", 0x0D: "\\r"}


def escape(text: str) -> str:
    out = []
    for ch in text:
        code = ord(ch)
        if code in _SHORT:
            out.append(_SHORT[code])
        elif code < 0x20:
            out.append(f"\\u00{code:02x}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def line(entry_id: str, timestamp: str, chain_hash: str, signature: str, synced: bool) -> bytes:
    """The exact bytes the engine writes for one entry."""
    body = ",".join(
        [f'"entry_id":{escape(entry_id)}', f'"timestamp_utc":{escape(timestamp)}',
         f'"chain_hash":{escape(chain_hash)}', f'"signature":{escape(signature)}',
         f'"is_synced":{"true" if synced else "false"}'])
    return ("{" + body + "}\n").encode("utf-8")


def read_entries(path: Path = JOURNAL) -> list[dict]:
    """Every line of a journal the engine has rewritten, parsed strictly."""
    data = path.read_bytes()
    assert data == b"" or data.endswith(b"\n")
    entries = []
    for raw in data.splitlines():
        obj = json.loads(raw)
        assert list(obj) == list(FIELDS), raw
        entries.append(obj)
    return entries
