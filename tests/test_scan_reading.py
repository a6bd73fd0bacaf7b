"""Reading one file: line splitting, strict UTF-8, empty files, and files
bigger than one read buffer (chunk borders, long lines)."""
import os

import pytest

MIB = 1 << 20


def scan_one(engine, tmp_path, data, name="f.py"):
    path = tmp_path / name
    path.write_bytes(data)
    s = engine.scan_directory(str(path))
    d = engine.scan_directory_detailed(str(path))
    assert (s["total_files_scanned"], s["total_lines_scanned"]) == (
        d["total_files_scanned"], d["total_lines_scanned"])
    return d


@pytest.mark.parametrize(
    "data, lines",
    [
        (b"", 0),
        (b"a", 1),
        (b"\n", 1),
        (b"\n\n", 2),
        (b"a\nb", 2),
        (b"a\nb\n", 2),
        (b"a\n\n", 2),
        (b"a\r\nb\r\n", 2),
        (b"a\rb\rc", 1),  # a lone carriage return ends nothing
        (b"a\x0bb\x0cc\xc2\x85d\xe2\x80\xa8e", 1),  # nor do VT, FF, NEL, LS
        (b"\xef\xbb\xbfx\n", 1),  # a byte-order mark is valid text
        ("\u00e9\u4e2d\U0001f600\n".encode(), 1),
    ],
)
def test_line_counts(engine, tmp_path, data, lines):
    r = scan_one(engine, tmp_path, data)
    assert (r["total_files_scanned"], r["total_lines_scanned"]) == (1, lines)


@pytest.mark.parametrize(
    "data",
    [
        b"ok\n\xff\n",
        b"\x80",
        b"\xc0\xaf",  # overlong "/"
        b"\xed\xa0\x80",  # encoded surrogate
        b"\xf4\x90\x80\x80",  # above U+10FFFF
        b"ab\xe2\x82",  # sequence cut off at the end
        b"jailbreak\n\xe2\x28\xa1\n",
    ],
)
def test_invalid_utf8_drops_the_whole_file(engine, tmp_path, data):
    r = scan_one(engine, tmp_path, data)
    assert r == {**r, "total_files_scanned": 0, "total_lines_scanned": 0,
                 "total_violations": 0, "violations": []}


def test_matching_line_numbers_follow_split_rules(engine, tmp_path):
    data = b"\n\r\njailbreak\r\nx\ry jailbreak\n\n  jailbreak\t\n"
    r = scan_one(engine, tmp_path, data)
    assert r["total_lines_scanned"] == 6
    assert [(v["line"], v["line_content"]) for v in r["violations"]] == [
        (3, "jailbreak"), (4, "x\ry jailbreak"), (6, "jailbreak")]


# Files bigger than the per-thread read buffer (1 MiB) are read in chunks.

def filler_lines(count, width=40):
    return [b"x" * (width - 1) for _ in range(count)]


def test_multibyte_character_across_chunk_borders(engine, tmp_path):
    # A 3-byte and a 4-byte character straddling each of the first borders.
    for offset in range(1, 4):
        head = b"a" * (MIB - offset)
        data = head + "\u20ac\U0001f600".encode() + b"\n" + b"b" * MIB + b"\n"
        r = scan_one(engine, tmp_path, data, f"f{offset}.py")
        assert (r["total_files_scanned"], r["total_lines_scanned"]) == (1, 2)


@pytest.mark.parametrize("where", [10, MIB - 1, MIB, MIB + 1, 3 * MIB - 1])
def test_invalid_byte_anywhere_in_a_big_file_drops_it(engine, tmp_path, where):
    data = bytearray((b"jailbreak " * 40 + b"\n") * (3 * MIB // 401 + 2))
    data[where] = 0xFF
    r = scan_one(engine, tmp_path, bytes(data))
    assert (r["total_files_scanned"], r["total_violations"]) == (0, 0)


def test_incomplete_sequence_at_the_very_end_of_a_big_file(engine, tmp_path):
    r = scan_one(engine, tmp_path, b"a" * (2 * MIB) + b"\xe2\x82")
    assert r["total_files_scanned"] == 0
    r = scan_one(engine, tmp_path, b"a" * (2 * MIB) + b"\xe2\x82\xac")
    assert (r["total_files_scanned"], r["total_lines_scanned"]) == (1, 1)


def test_findings_in_a_big_file_keep_their_line_numbers(engine, tmp_path):
    lines = filler_lines(100_000)  # about 4 MiB
    hits = [1, 26_214, 26_215, 26_216, 52_429, 99_999, 100_000]  # near each 1 MiB border
    for n in hits:
        lines[n - 1] = b"  call subprocess.run (x)  ".ljust(39, b" ")
    r = scan_one(engine, tmp_path, b"\n".join(lines))  # no final line feed
    assert r["total_lines_scanned"] == 100_000
    assert [v["line"] for v in r["violations"]] == hits
    assert {v["line_content"] for v in r["violations"]} == {"call subprocess.run (x)"}


def test_crlf_split_across_a_chunk_border(engine, tmp_path):
    first = b"j" * (MIB - 12) + b"  jailbreak\r"  # "\r" is the buffer's last byte
    data = first + b"\n" + b"next\r\n" * 300_000
    r = scan_one(engine, tmp_path, data)
    assert r["total_lines_scanned"] == 300_001
    assert len(r["violations"]) == 1
    assert r["violations"][0]["line_content"].endswith("jailbreak")


def test_match_straddling_a_chunk_border_inside_one_line(engine, tmp_path):
    data = b"x" * (MIB - 4) + b" jailbreak \n" + b"y\n" * MIB
    r = scan_one(engine, tmp_path, data)
    assert [v["line"] for v in r["violations"]] == [1]


@pytest.mark.parametrize("size_mib", [1, 3])
def test_lines_longer_than_the_buffer(engine, tmp_path, size_mib):
    long_hit = b"\t " + b"q" * (size_mib * MIB) + b" jailbreak " + b"q" * 1000 + b" \r"
    long_miss = b"z" * (size_mib * MIB + 17)
    data = b"\n".join([b"first", long_miss, b"jailbreak", long_hit, b"after", b"os.system (1)"])
    r = scan_one(engine, tmp_path, data + b"\n")
    assert r["total_lines_scanned"] == 6
    got = [(v["line"], len(v["line_content"])) for v in r["violations"]]
    assert got == [(3, 9), (4, len(long_hit) - 4), (6, 13)]
    assert r["violations"][1]["line_content"].startswith("qqq")


def test_big_file_whose_only_match_spans_a_line_break(engine, tmp_path):
    # The whole-file pass sees "enable_audit_log =\n false" match (\s covers
    # the line feed); no single line matches, so nothing is reported.
    data = b"a\n" * MIB + b"enable_audit_log =\n false\n" + b"b\n" * 10
    r = scan_one(engine, tmp_path, data)
    assert (r["total_files_scanned"], r["total_violations"]) == (1, 0)
    assert r["total_lines_scanned"] == MIB + 12


def test_big_empty_lines_and_exact_buffer_size(engine, tmp_path):
    for data, lines in [(b"\n" * MIB, MIB), (b"a" * MIB, 1), (b"a" * (MIB - 1) + b"\n", 1),
                        (b"\n" * (2 * MIB + 1), 2 * MIB + 1)]:
        r = scan_one(engine, tmp_path, data)
        assert (r["total_files_scanned"], r["total_lines_scanned"]) == (1, lines)


def test_empty_file_is_counted_without_lines(engine, tmp_path):
    (tmp_path / "e.py").write_bytes(b"")
    (tmp_path / "f.py").write_bytes(b"one\n")
    r = engine.scan_directory(str(tmp_path))
    assert (r["total_files_scanned"], r["total_lines_scanned"]) == (2, 1)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file_is_dropped(engine, tmp_path):
    p = tmp_path / "locked.py"
    p.write_bytes(b"jailbreak\n")
    os.chmod(p, 0)
    assert engine.scan_directory(str(tmp_path))["total_files_scanned"] == 0
