"""The offline journal against a plain Python journal with the same line
format and reading rules (json module, no lock, in-place rewrite).

Rows: one append; a count over 1,000,000 entries; a flush of 1,000,000
pending entries. Our flush also takes the journal lock, writes a temporary
file, fsyncs it and renames it; the peer only truncates and rewrites.
"""
from __future__ import annotations

import json
import os
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from harness import Table, best_with_setup  # noqa: E402

import zelvar_core  # noqa: E402

ENTRIES = 1_000_000
FIELDS = ("entry_id", "timestamp_utc", "chain_hash", "signature", "is_synced")


class _Pairs(list):
    """An object as its member list, so repeated keys stay visible."""


def _entry(value):
    if type(value) is _Pairs:
        found = {}
        for key, item in value:
            if key in FIELDS:
                if key in found:
                    return None
                found[key] = item
        if len(found) != 5:
            return None
        fields = [found[k] for k in FIELDS]
    elif type(value) is list and len(value) == 5:
        fields = value
    else:
        return None
    if not all(type(f) is str for f in fields[:4]) or type(fields[4]) is not bool:
        return None
    return fields


def _line(fields, synced):
    return json.dumps(dict(zip(FIELDS, [*fields[:4], synced])), ensure_ascii=False,
                      separators=(",", ":")) + "\n"


class PyJournal:
    """The same journal written the obvious way in Python."""

    def __init__(self, path: Path) -> None:
        self.path = path

    def append(self, entry_id, timestamp, chain_hash, signature):
        text = _line([entry_id, timestamp, chain_hash, signature], False)
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(text)
        return True

    def pending(self):
        try:
            f = open(self.path, "rb")
        except OSError:
            return []
        out = []
        with f:
            for raw in f:
                try:
                    value = json.loads(raw, object_pairs_hook=_Pairs)
                except ValueError:  # malformed JSON or invalid UTF-8
                    continue
                fields = _entry(value)
                if fields is not None and not fields[4]:
                    out.append(fields)
        return out

    def count(self):
        return len(self.pending())

    def flush(self):
        pending = self.pending()
        with open(self.path, "w", encoding="utf-8") as f:
            for fields in pending:
                f.write(_line(fields, True))
        return len(pending)


def write_journal(path: Path, n: int) -> None:
    with open(path, "w", encoding="utf-8") as f:
        for i in range(n):
            f.write(f'{{"entry_id":"blk-{i:08d}","timestamp_utc":"2026-12-14T18:00:00Z",'
                    f'"chain_hash":"{i:064x}","signature":"{i:0128x}","is_synced":false}}\n')


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="bench_ledger_") as tmp:
        tmp = Path(tmp)
        os.chdir(tmp)
        engine = zelvar_core.ZelvarEngine()
        ours_path = tmp / ".zelvar" / "ledger.journal"
        peer = PyJournal(tmp / "peer.journal")
        table = Table("Offline ledger journal", "python json")

        args = ("blk-00000001", "2026-12-14T18:00:00Z", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                "ab" * 64)
        table.compare("append one block", lambda: engine.queue_dac_block(*args), lambda: peer.append(*args))

        master = tmp / "master.journal"
        write_journal(master, ENTRIES)
        shutil.copyfile(master, ours_path)
        shutil.copyfile(master, peer.path)
        assert engine.get_pending_ledger_count() == peer.count() == ENTRIES
        table.compare(f"count, {ENTRIES:,} entries", engine.get_pending_ledger_count, peer.count, repeat=3)

        def reset():
            shutil.copyfile(master, ours_path)
            shutil.copyfile(master, peer.path)

        reset()
        assert engine.flush_offline_queue() == peer.flush() == ENTRIES
        assert ours_path.read_bytes() == peer.path.read_bytes()
        table.row(f"flush, {ENTRIES:,} pending",
                  best_with_setup(reset, engine.flush_offline_queue, 3),
                  best_with_setup(reset, peer.flush, 3))


if __name__ == "__main__":
    main()
