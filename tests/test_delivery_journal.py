"""The journal side of a delivery: the snapshot, the mark by block key, and
the block key itself. The mark must touch exactly the delivered blocks and
keep every other line's meaning."""
from __future__ import annotations

import hashlib
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from zelvar import _native
from ledger_lines import JOURNAL, line, read_entries

J = str(JOURNAL)


def python_block_key(*texts: str) -> str:
    """The block key as documented: SHA-256 over each text's UTF-8 length
    (8 bytes, big-endian) and bytes."""
    h = hashlib.sha256()
    for text in texts:
        data = text.encode("utf-8")
        h.update(len(data).to_bytes(8, "big") + data)
    return h.hexdigest()


def queue(engine, *ids: str) -> None:
    for entry_id in ids:
        engine.queue_dac_block(entry_id, "2026-01-01T00:00:00Z", f"h-{entry_id}", f"s-{entry_id}")


def keys(rows) -> list[str]:
    return [row[0] for row in rows]


def ids(rows) -> list[str]:
    return [row[1] for row in rows]


# ---- block key ---------------------------------------------------------------

@pytest.mark.parametrize("texts", [
    ("e1", "2026-01-01T00:00:00Z", "abc", "sig"),
    ("", "", "", ""),
    ("ünï", "t\x00z", "\"\\\n", "😀"),
])
def test_block_key_is_the_documented_hash(texts):
    assert _native.block_key(*texts) == python_block_key(*texts)


def test_block_key_tells_field_boundaries_apart():
    assert _native.block_key("ab", "c", "d", "e") != _native.block_key("a", "bc", "d", "e")


def test_snapshot_key_is_the_key_of_the_texts(engine):
    engine.queue_dac_block("e1", "ts", "ch", "sg")
    (row,) = _native.snapshot(J, 0)
    assert row == (python_block_key("e1", "ts", "ch", "sg"), "e1", "ts", "ch", "sg")


# ---- snapshot ----------------------------------------------------------------

def test_snapshot_takes_pending_blocks_in_order_up_to_the_limit(engine):
    queue(engine, "a", "b")
    assert engine.flush_offline_queue() == 2
    queue(engine, "c", "d", "e")
    with open(JOURNAL, "ab") as f:
        f.write(b"not json\n")
    assert ids(_native.snapshot(J, 0)) == ["c", "d", "e"]
    assert ids(_native.snapshot(J, 2)) == ["c", "d"]


@pytest.mark.parametrize("journal", ["missing.journal", "no-such-folder/ledger.journal"])
def test_snapshot_of_no_journal_is_empty_and_creates_no_journal(in_tmp, journal):
    assert _native.snapshot(journal, 0) == []
    assert not os.path.exists(journal)


# ---- mark ----------------------------------------------------------------------

def test_blocks_appended_after_the_snapshot_stay_pending(engine):
    queue(engine, "a", "b", "c")
    snap = _native.snapshot(J, 0)
    queue(engine, "d", "e")  # appended while the delivery ran
    assert _native.mark_delivered(J, keys(snap)) == (3, 2)
    assert [(e["entry_id"], e["is_synced"]) for e in read_entries()] == [
        ("a", True), ("b", True), ("c", True), ("d", False), ("e", False)]
    assert engine.get_pending_ledger_count() == 2


def test_only_confirmed_keys_are_marked(engine):
    queue(engine, "a", "b", "c", "d")
    snap = _native.snapshot(J, 0)
    assert _native.mark_delivered(J, [snap[1][0], snap[3][0]]) == (2, 2)
    assert [e["entry_id"] for e in read_entries() if not e["is_synced"]] == ["a", "c"]


@pytest.mark.parametrize("times_delivered, marked, pending", [(1, 1, 1), (2, 2, 0), (3, 2, 0)])
def test_a_block_queued_twice_is_marked_once_per_delivery(engine, times_delivered, marked, pending):
    queue(engine, "same", "same")
    key = _native.snapshot(J, 0)[0][0]
    assert _native.mark_delivered(J, [key] * times_delivered) == (marked, pending)


def test_mark_drops_synced_entries_keeps_invalid_lines_and_ends_a_torn_tail(engine):
    queue(engine, "old")
    engine.flush_offline_queue()  # "old" is synced now
    queue(engine, "a")
    with open(JOURNAL, "ab") as f:
        f.write(b"garbage line\n" + b"\xff\xfe not utf-8\n" + b'{"entry_id":"torn')
    snap = _native.snapshot(J, 0)
    assert _native.mark_delivered(J, keys(snap)) == (1, 0)
    assert JOURNAL.read_bytes() == (line("a", "2026-01-01T00:00:00Z", "h-a", "s-a", True)
                                    + b"garbage line\n\xff\xfe not utf-8\n" + b'{"entry_id":"torn\n')
    queue(engine, "b")  # the torn tail no longer swallows the next append
    assert ids(_native.snapshot(J, 0)) == ["b"]


def test_pending_lines_are_rewritten_like_the_flush_writes_them(engine):
    JOURNAL.write_bytes(b'["x", "t", "h", "s", false]\n'
                        b'{"is_synced": false, "signature": "s", "chain_hash": "h", "extra": 1,'
                        b' "timestamp_utc": "t", "entry_id": "y"}  \r\n'
                        + line("z", "t", "h", "s", False))
    z_key = _native.snapshot(J, 0)[2][0]
    assert _native.mark_delivered(J, [z_key]) == (1, 2)
    assert JOURNAL.read_bytes() == (line("x", "t", "h", "s", False) + line("y", "t", "h", "s", False)
                                    + line("z", "t", "h", "s", True))


def test_nothing_to_mark_leaves_the_journal_untouched(engine):
    queue(engine, "a")
    engine.flush_offline_queue()
    queue(engine, "b")
    before = JOURNAL.read_bytes()
    inode = JOURNAL.stat().st_ino
    assert _native.mark_delivered(J, [python_block_key("other", "t", "h", "s")]) == (0, 1)
    assert JOURNAL.read_bytes() == before
    assert JOURNAL.stat().st_ino == inode  # not even rewritten


def test_mark_without_a_journal_creates_none(in_tmp):
    (in_tmp / ".zelvar").mkdir()
    assert _native.mark_delivered(J, [python_block_key("a", "b", "c", "d")]) == (0, 0)
    assert not JOURNAL.exists()


def test_mark_clears_a_killed_marks_leftover_and_keeps_the_mode(engine):
    queue(engine, "a", "b")
    JOURNAL.chmod(0o640)
    leftover = JOURNAL.with_name(JOURNAL.name + ".mark.tmp")
    leftover.write_bytes(b"left by a mark killed before its rename")
    assert _native.mark_delivered(J, keys(_native.snapshot(J, 1))) == (1, 1)
    assert not leftover.exists()
    assert sorted(p.name for p in JOURNAL.parent.iterdir()) == [
        "ledger.journal", "ledger.journal.lock", "ledger.journal.mark.lock"]
    assert JOURNAL.stat().st_mode & 0o777 == 0o640


@pytest.mark.parametrize("bad", [["zz"], ["0" * 63], [7], "0" * 64])
def test_bad_keys_are_refused_before_the_journal_is_touched(engine, bad):
    queue(engine, "a")
    before = JOURNAL.read_bytes()
    with pytest.raises((ValueError, TypeError)):
        _native.mark_delivered(J, bad)
    assert JOURNAL.read_bytes() == before


def test_read_error_fails_snapshot_and_mark_and_keeps_the_journal(engine, monkeypatch):
    queue(engine, *[f"e{i}" for i in range(10)])
    snap = _native.snapshot(J, 0)
    before = JOURNAL.read_bytes()
    monkeypatch.setenv("ZELVAR_TEST_LEDGER_READ_EIO_AT", str(len(before) // 2))
    if engine.get_pending_ledger_count() == 10:
        pytest.skip("built without test hooks")
    with pytest.raises(OSError, match=r"^Failed to read ledger journal: Input/output error"):
        _native.snapshot(J, 0)
    with pytest.raises(OSError, match=r"^Failed to mark delivered blocks: Input/output error"):
        _native.mark_delivered(J, keys(snap))
    assert JOURNAL.read_bytes() == before


def test_unwritable_folder_fails_the_mark_cleanly(engine):
    if os.geteuid() == 0:
        pytest.skip("root writes anywhere")
    queue(engine, "a")
    snap = _native.snapshot(J, 0)
    JOURNAL.parent.chmod(0o500)
    try:
        with pytest.raises(OSError, match=r"^Failed to mark delivered blocks: Permission denied"):
            _native.mark_delivered(J, keys(snap))
    finally:
        JOURNAL.parent.chmod(0o700)
    assert engine.get_pending_ledger_count() == 1


@pytest.mark.parametrize("meanwhile, still_pending", [
    (["append late-1"], ["late-1"]),
    # A flush replaces the journal inside the window: the mark must start
    # over on the new journal rather than rename its copy of the old one
    # over it, which would drop late-2.
    (["append late-1", "flush", "append late-2"], ["late-2"]),
])
def test_appends_and_flushes_between_the_marks_two_lock_holds(engine, monkeypatch, meanwhile,
                                                              still_pending):
    queue(engine, "a", "b", "c")
    snap = _native.snapshot(J, 0)
    monkeypatch.setenv("ZELVAR_TEST_MARK_PAUSE_MS", "400")
    result = []
    marking = threading.Thread(target=lambda: result.append(_native.mark_delivered(J, keys(snap))))
    marking.start()
    time.sleep(0.15)  # the mark is in its pause now (if it is late, the steps come first: still valid)
    for step in meanwhile:
        if step == "flush":
            engine.flush_offline_queue()
        else:
            queue(engine, step.split()[1])
    marking.join()
    assert [e["entry_id"] for e in read_entries() if not e["is_synced"]] == still_pending
    assert result[0][1] == len(still_pending)


MARK_AND_WAIT = """
import sys
from zelvar import _native
rows = _native.snapshot(sys.argv[1], 0)
_native.mark_delivered(sys.argv[1], [row[0] for row in rows])
"""


def test_a_mark_killed_between_its_lock_holds_loses_nothing(engine):
    """Killed with its copy on disk and the journal's lock let go: the
    journal is as it was, and the next mark (whose lock the dead process
    held) goes through."""
    queue(engine, "a", "b", "c")
    before = JOURNAL.read_bytes()
    env = {**os.environ, "ZELVAR_TEST_MARK_PAUSE_MS": "30000"}
    marker = subprocess.Popen([sys.executable, "-c", MARK_AND_WAIT, J], env=env)
    leftover = JOURNAL.with_name(JOURNAL.name + ".mark.tmp")
    deadline = time.monotonic() + 60
    marked_size = len(before.replace(b'"is_synced":false', b'"is_synced":true'))
    while not (leftover.exists() and leftover.stat().st_size == marked_size):
        if marker.poll() is not None or time.monotonic() > deadline:
            marker.kill()
            pytest.skip("built without test hooks")  # the mark never paused
        time.sleep(0.01)
    queue(engine, "d")  # the journal's lock is free while the copy syncs
    marker.send_signal(signal.SIGKILL)
    marker.wait()
    assert JOURNAL.read_bytes() == before + line("d", "2026-01-01T00:00:00Z", "h-d", "s-d", False)
    assert _native.mark_delivered(J, keys(_native.snapshot(J, 2))) == (2, 2)
    assert not leftover.exists()
