"""The offline journal as a caller sees it: appends, counts, flushes, the
exact line format, the reading rules and the failures."""
from __future__ import annotations

import json
import os
import stat

import pytest

import zelvar_core
from ledger_lines import JOURNAL, line, read_entries


def queue(engine, n, prefix="blk"):
    for i in range(n):
        assert engine.queue_dac_block(f"{prefix}-{i}", f"2026-01-01T00:00:{i:02d}Z", f"h{i}", f"s{i}") is True


def pending_line(i=0):
    return line(f"v-{i}", "t", "h", "s", False)


# ---- the life of a journal --------------------------------------------------

def test_first_append_creates_the_journal(engine):
    assert not JOURNAL.exists()
    assert engine.queue_dac_block("e1", "2026-03-01T10:00:00+01:00", "abc", "sig") is True
    assert JOURNAL.read_bytes() == line("e1", "2026-03-01T10:00:00+01:00", "abc", "sig", False)
    assert engine.get_pending_ledger_count() == 1


def test_three_appends_then_flush_then_flush_again(engine):
    queue(engine, 3)
    assert engine.get_pending_ledger_count() == 3
    assert engine.flush_offline_queue() == 3
    assert engine.get_pending_ledger_count() == 0
    assert JOURNAL.read_bytes() == b"".join(
        line(f"blk-{i}", f"2026-01-01T00:00:{i:02d}Z", f"h{i}", f"s{i}", True) for i in range(3))
    assert engine.flush_offline_queue() == 0
    assert JOURNAL.read_bytes() == b""


def test_synced_entries_are_dropped_by_the_next_flush(engine):
    queue(engine, 4, "old")
    assert engine.flush_offline_queue() == 4
    queue(engine, 2, "new")
    assert engine.get_pending_ledger_count() == 2
    assert engine.flush_offline_queue() == 2
    assert [e["entry_id"] for e in read_entries()] == ["new-0", "new-1"]
    assert all(e["is_synced"] for e in read_entries())


def test_missing_journal_counts_zero_and_flush_creates_it_empty(engine):
    assert engine.get_pending_ledger_count() == 0
    assert not JOURNAL.exists()
    assert engine.flush_offline_queue() == 0
    assert JOURNAL.read_bytes() == b""


def test_missing_folder_raises_with_the_os_error(engine, in_tmp, tmp_path_factory):
    elsewhere = tmp_path_factory.mktemp("no_workspace")
    os.chdir(elsewhere)
    with pytest.raises(OSError) as err:
        engine.queue_dac_block("a", "b", "c", "d")
    assert type(err.value) is OSError
    assert err.value.args == ("Failed to write ledger journal: No such file or directory (os error 2)",)
    with pytest.raises(IOError) as err:
        engine.flush_offline_queue()
    assert err.value.args == ("Failed to flush ledger queue: No such file or directory (os error 2)",)
    assert engine.get_pending_ledger_count() == 0
    assert list(elsewhere.iterdir()) == []  # the journal never creates its folder


def test_journal_follows_the_current_directory(engine, in_tmp, tmp_path_factory):
    queue(engine, 2, "first")
    other = tmp_path_factory.mktemp("other")
    (other / ".zelvar").mkdir()
    os.chdir(other)
    assert engine.get_pending_ledger_count() == 0
    queue(engine, 1, "second")
    assert engine.flush_offline_queue() == 1
    os.chdir(in_tmp)
    assert engine.get_pending_ledger_count() == 2


def test_engines_share_one_journal(engine):
    other = zelvar_core.ZelvarEngine()
    queue(engine, 2, "a")
    queue(other, 3, "b")
    assert engine.get_pending_ledger_count() == 5
    assert other.flush_offline_queue() == 5
    assert engine.get_pending_ledger_count() == 0


# ---- the line format, byte for byte ----------------------------------------

CONTROL_ESCAPES = {0x08: b"\\b", 0x09: b"\\t", 0x0A: b"\\n", 0x0C: b"\\f", 0x0D: b"\\r"}


@pytest.mark.parametrize("code", range(0x20))
def test_every_control_character_is_escaped_and_round_trips(engine, code):
    ch = chr(code)
    text = f"a{ch}b{ch}"
    engine.queue_dac_block(text, ch, "", ch * 3)
    esc = CONTROL_ESCAPES.get(code, b"\\u00%02x" % code)
    expected = (b'{"entry_id":"a' + esc + b"b" + esc + b'","timestamp_utc":"' + esc
                + b'","chain_hash":"","signature":"' + esc * 3 + b'","is_synced":false}\n')
    assert JOURNAL.read_bytes() == expected
    assert engine.flush_offline_queue() == 1
    assert JOURNAL.read_bytes() == expected.replace(b"false}", b"true}")
    assert read_entries() == [{"entry_id": text, "timestamp_utc": ch, "chain_hash": "",
                               "signature": ch * 3, "is_synced": True}]


TEXTS = [
    pytest.param("", id="empty"),
    pytest.param('say "hi"', id="quotes"),
    pytest.param("C:\\path\\", id="backslashes"),
    pytest.param('\\"', id="backslash-quote"),
    pytest.param("a/b</script>", id="solidus-unescaped"),
    pytest.param("del\x7fete", id="0x7f-unescaped"),
    pytest.param("Zoë — 検査 ✓", id="non-ascii"),
    pytest.param("\U0001F512 lock", id="astral"),
    pytest.param("\u2028\u2029\ufeff", id="separators-and-bom"),
    pytest.param("x" * 100_000, id="long"),
]


@pytest.mark.parametrize("text", TEXTS)
def test_texts_are_written_exactly_and_read_back_unchanged(engine, text):
    engine.queue_dac_block(entry_id=text, timestamp=text + "T", chain_hash=text, signature="s" + text)
    assert JOURNAL.read_bytes() == line(text, text + "T", text, "s" + text, False)
    assert engine.get_pending_ledger_count() == 1
    assert engine.flush_offline_queue() == 1
    assert JOURNAL.read_bytes() == line(text, text + "T", text, "s" + text, True)
    assert read_entries()[0]["entry_id"] == text


def test_timestamp_is_stored_verbatim_under_timestamp_utc(engine):
    stamp = "not a time ,\t 25:61 +99:99"
    engine.queue_dac_block("e", stamp, "h", "s")
    assert json.loads(JOURNAL.read_bytes())["timestamp_utc"] == stamp


# ---- the reading rules ---------------------------------------------------------

VALID = '{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false}'


def rewritten(entry_id="e", ts="t", chain="h", sig="s"):
    return line(entry_id, ts, chain, sig, True)


ACCEPTED = [
    pytest.param(VALID.encode(), rewritten(), id="canonical"),
    pytest.param(b'{"is_synced":false,"signature":"s","chain_hash":"h","timestamp_utc":"t","entry_id":"e"}',
                 rewritten(), id="keys-reordered"),
    pytest.param(b'{"x":[1,{"y":null}],"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s",'
                 b'"is_synced":false,"entry":1.5e3,"x":"again"}', rewritten(), id="extra-keys-dropped"),
    pytest.param(b'["e","t","h","s",false]', rewritten(), id="five-element-array"),
    pytest.param(b' \t[ "e" , "t" , "h" , "s" , false ] \t ', rewritten(), id="array-with-whitespace"),
    pytest.param(VALID.encode() + b"\r", rewritten(), id="crlf"),
    pytest.param(VALID.encode() + b"   \t\r", rewritten(), id="trailing-whitespace"),
    pytest.param(b"  " + VALID.encode(), rewritten(), id="leading-whitespace"),
    pytest.param(b'{"entry\\u005fid":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false}',
                 rewritten(), id="escaped-key"),
    pytest.param(b'["\\u00e9\\ud83d\\udd12","\\/","\\u0041\\u0000","\\b\\f",false]',
                 rewritten("é\U0001F512", "/", "A\x00", "\b\f"), id="escapes-normalised"),
    pytest.param("[\"\u00e9\",\"t\",\"h\",\"s\",false]".encode(), rewritten("é"), id="raw-utf8"),
]


@pytest.mark.parametrize("text,after_flush", ACCEPTED)
def test_accepted_line_shapes(engine, text, after_flush):
    JOURNAL.write_bytes(text + b"\n")
    assert engine.get_pending_ledger_count() == 1
    assert engine.flush_offline_queue() == 1
    assert JOURNAL.read_bytes() == after_flush


REJECTED = [
    pytest.param(b"", id="empty"),
    pytest.param(b"   \t", id="blank"),
    pytest.param(b"\r", id="lone-cr"),
    pytest.param(b"{", id="malformed"),
    pytest.param(b"not json", id="text"),
    pytest.param(b'"e"', id="string"),
    pytest.param(b"null", id="null"),
    pytest.param(b"{}", id="empty-object"),
    pytest.param(b'{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s"}', id="missing-key"),
    pytest.param(b'{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false,'
                 b'"entry_id":"e"}', id="repeated-key"),
    pytest.param(b'{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false,'
                 b'"is_synced":false}', id="repeated-is-synced"),
    pytest.param(b'{"Entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false}',
                 id="key-case"),
    pytest.param(b'{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":"false"}',
                 id="synced-as-string"),
    pytest.param(b'{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":null}',
                 id="synced-null"),
    pytest.param(b'{"entry_id":"e","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":0}',
                 id="synced-number"),
    pytest.param(b'{"entry_id":1,"timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false}',
                 id="text-as-number"),
    pytest.param(b'{"entry_id":null,"timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false}',
                 id="text-as-null"),
    pytest.param(VALID.encode() + b"x", id="trailing-characters"),
    pytest.param(VALID.encode() + b" " + VALID.encode(), id="two-values"),
    pytest.param(VALID.encode() + b"\v", id="vertical-tab-not-whitespace"),
    pytest.param(b'["e","t","h","s"]', id="four-element-array"),
    pytest.param(b'["e","t","h","s",false,1]', id="six-element-array"),
    pytest.param(b'["e","t","h",false,"s"]', id="array-out-of-order"),
    pytest.param(b'{"entry_id":"a\tb","timestamp_utc":"t","chain_hash":"h","signature":"s","is_synced":false}',
                 id="raw-control-in-string"),
    pytest.param(b'["\\ud800","t","h","s",false]', id="lone-high-surrogate"),
    pytest.param(b'["\\udc00","t","h","s",false]', id="lone-low-surrogate"),
    pytest.param(b'["\\x41","t","h","s",false]', id="bad-escape"),
    pytest.param(b'["e","t","h","s",False]', id="python-literal"),
    pytest.param(b'["e","t","h","s",false', id="torn-array"),
    pytest.param(VALID.encode()[:-1], id="torn-object"),
    pytest.param(b'["\xff","t","h","s",false]', id="invalid-utf8"),
    pytest.param(b'["\xed\xa0\x80","t","h","s",false]', id="encoded-surrogate"),
    pytest.param(b'["\xc0\xaf","t","h","s",false]', id="overlong"),
    pytest.param(b"[" * 5000 + b"]" * 5000, id="deep-nesting"),
]


@pytest.mark.parametrize("bad", REJECTED)
def test_rejected_lines_are_not_counted_and_flush_removes_them(engine, bad):
    JOURNAL.write_bytes(pending_line(0) + bad + b"\n" + pending_line(1))
    assert engine.get_pending_ledger_count() == 2
    assert engine.flush_offline_queue() == 2
    assert JOURNAL.read_bytes() == line("v-0", "t", "h", "s", True) + line("v-1", "t", "h", "s", True)


def test_synced_and_invalid_lines_mixed(engine):
    rows = [pending_line(0), b"{oops\n", line("x", "t", "h", "s", True), b"\xfe\xff\n", pending_line(1),
            b"\n", b'["a","b","c","d",true]\n', pending_line(2)]
    JOURNAL.write_bytes(b"".join(rows))
    assert engine.get_pending_ledger_count() == 3
    assert engine.flush_offline_queue() == 3
    assert [e["entry_id"] for e in read_entries()] == ["v-0", "v-1", "v-2"]


def test_last_line_needs_no_line_feed(engine):
    JOURNAL.write_bytes(pending_line(0) + pending_line(1).rstrip(b"\n"))
    assert engine.get_pending_ledger_count() == 2


def test_lines_longer_than_the_read_buffer(engine):
    sizes = [0, 1, 8191, 8192, 262_143, 262_144, 1_000_003, 5]
    for i, n in enumerate(sizes):
        engine.queue_dac_block(f"id{i}", "t", "h" * n, "s")
    assert engine.get_pending_ledger_count() == len(sizes)
    assert engine.flush_offline_queue() == len(sizes)
    assert [len(e["chain_hash"]) for e in read_entries()] == sizes


# ---- safety beyond the plain file operations ----------------------------------

def test_append_after_a_torn_tail_starts_a_new_line(engine):
    torn = pending_line(0) + pending_line(1)[:30]
    JOURNAL.write_bytes(torn)
    assert engine.get_pending_ledger_count() == 1
    engine.queue_dac_block("after", "t", "h", "s")
    assert JOURNAL.read_bytes() == torn + b"\n" + line("after", "t", "h", "s", False)
    assert engine.get_pending_ledger_count() == 2


def test_unreadable_journal_is_never_replaced(engine):
    JOURNAL.mkdir()  # exists, opens, but cannot be read as a file
    (JOURNAL / "keep").write_text("x")
    assert engine.get_pending_ledger_count() == 0
    with pytest.raises(OSError) as err:
        engine.flush_offline_queue()
    assert err.value.args == ("Failed to flush ledger queue: Is a directory (os error 21)",)
    with pytest.raises(OSError) as err:
        engine.queue_dac_block("a", "b", "c", "d")
    assert err.value.args == ("Failed to write ledger journal: Is a directory (os error 21)",)
    assert (JOURNAL / "keep").read_text() == "x"


@pytest.fixture
def read_fails_at(monkeypatch):
    """Makes journal reads fail with EIO from a byte offset on (test-hook builds)."""
    def arm(offset: int):
        monkeypatch.setenv("ZELVAR_TEST_LEDGER_READ_EIO_AT", str(offset))
    return arm


def test_read_error_mid_file_stops_count_and_blocks_flush(engine, read_fails_at):
    lines = [pending_line(i) for i in range(10)]
    JOURNAL.write_bytes(b"".join(lines))
    before = JOURNAL.read_bytes()
    read_fails_at(len(lines[0]) * 4 + 7)  # inside the fifth line
    if engine.get_pending_ledger_count() == 10:
        pytest.skip("built without test hooks")
    assert engine.get_pending_ledger_count() == 4
    with pytest.raises(OSError) as err:
        engine.flush_offline_queue()
    assert err.value.args == ("Failed to flush ledger queue: Input/output error (os error 5)",)
    assert JOURNAL.read_bytes() == before
    assert sorted(p.name for p in JOURNAL.parent.iterdir()) == ["ledger.journal", "ledger.journal.lock"]


def test_flush_keeps_the_journal_mode_and_leaves_no_temporary_file(engine):
    queue(engine, 2)
    JOURNAL.chmod(0o640)
    inode = JOURNAL.stat().st_ino
    assert engine.flush_offline_queue() == 2
    st = JOURNAL.stat()
    assert stat.S_IMODE(st.st_mode) == 0o640
    assert st.st_ino != inode  # replaced, not truncated in place
    assert sorted(p.name for p in JOURNAL.parent.iterdir()) == ["ledger.journal", "ledger.journal.lock"]


def test_leftover_temporary_file_is_not_trusted(engine):
    queue(engine, 1)
    leftover = JOURNAL.with_name("ledger.journal.tmp")
    leftover.write_bytes(pending_line(99) * 3)
    leftover.chmod(0o600)
    assert engine.get_pending_ledger_count() == 1
    assert engine.flush_offline_queue() == 1
    assert [e["entry_id"] for e in read_entries()] == ["blk-0"]
    assert not leftover.exists()


def test_no_descriptor_is_left_open(engine):
    fds = len(os.listdir("/proc/self/fd"))
    for _ in range(50):
        queue(engine, 2)
        engine.get_pending_ledger_count()
        engine.flush_offline_queue()
    assert len(os.listdir("/proc/self/fd")) == fds


# ---- arguments --------------------------------------------------------------------

def test_keywords_and_positions_are_equivalent(engine):
    engine.queue_dac_block("e", "t", "h", "s")
    engine.queue_dac_block(signature="s", chain_hash="h", timestamp="t", entry_id="e")
    data = JOURNAL.read_bytes()
    assert data == line("e", "t", "h", "s", False) * 2


class Text(str):
    pass


@pytest.mark.parametrize("bad_args,exc,fragment", [
    (("e", "t", "h", 1), TypeError, "argument 'signature': "),
    ((b"e", "t", "h", "s"), TypeError, "argument 'entry_id': "),
    (("e", None, "h", "s"), TypeError, "argument 'timestamp': "),
    (("e", "t", "h"), TypeError, "signature"),
    (("e", "t", "\ud800", "s"), UnicodeEncodeError, ""),
])
def test_bad_arguments_raise_before_the_journal_is_touched(engine, bad_args, exc, fragment):
    with pytest.raises(exc) as err:
        engine.queue_dac_block(*bad_args)
    assert fragment in str(err.value)
    assert not JOURNAL.exists()


def test_str_subclass_is_accepted(engine):
    assert engine.queue_dac_block(Text("e"), "t", "h", "s") is True


@pytest.mark.parametrize("method", ["get_pending_ledger_count", "flush_offline_queue"])
def test_no_argument_methods_reject_arguments(engine, method):
    with pytest.raises(TypeError):
        getattr(engine, method)(1)
    with pytest.raises(TypeError):
        getattr(engine, method)(x=1)


def test_docstrings_and_signatures():
    cls = zelvar_core.ZelvarEngine
    assert cls.queue_dac_block.__text_signature__ == "($self, entry_id, timestamp, chain_hash, signature)"
    assert cls.queue_dac_block.__doc__ == "Enqueue signed DAC block into persistent offline journal"
    assert cls.get_pending_ledger_count.__doc__ == "Return total pending unsynced DAC blocks queued on local disk"
    assert cls.flush_offline_queue.__doc__ == (
        "Mark all queued local journal blocks as synced after hub connection recovers")
