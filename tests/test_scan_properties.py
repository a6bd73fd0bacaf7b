"""Randomised checks of reading, line splitting, trimming and path text
against small reference implementations written from the rules."""
import os

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import zelvar_core

WHITE_SPACE = "".join(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680,
                                 *range(0x2000, 0x200B), 0x2028, 0x2029, 0x202F, 0x205F,
                                 0x3000]))


def ref_lines(data: bytes) -> list[bytes]:
    pieces = data.split(b"\n")
    lines = [p[:-1] if p.endswith(b"\r") else p for p in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    return lines


def is_utf8(data: bytes) -> bool:
    try:
        data.decode("utf-8", "strict")
        return True
    except UnicodeDecodeError:
        return False


PIECES = [b"\n", b"\r", b"\r\n", b" ", b"\t", b"x", b"jailbreak", b"jail", b"break",
          "\u00a0".encode(), "\u3000".encode(), "\u0085".encode(), "\u200b".encode(),
          "\u00e9".encode(), "\U0001f600".encode(), b"\xff", b"\xe2\x82", b"\x1c"]



@settings(max_examples=300, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(parts=st.lists(st.sampled_from(PIECES), max_size=40))
def test_reading_matches_the_rules(engine_once, tmp_path, parts):
    data = b"".join(parts)
    path = tmp_path / "f.py"
    path.write_bytes(data)
    d = engine_once.scan_directory_detailed(str(path))
    s = engine_once.scan_directory(str(path))
    if not is_utf8(data):
        assert (d["total_files_scanned"], s["total_files_scanned"]) == (0, 0)
        assert d["violations"] == []
        return
    lines = ref_lines(data)
    assert d["total_lines_scanned"] == s["total_lines_scanned"] == len(lines)
    expected = [(i + 1, line.decode().strip(WHITE_SPACE))
                for i, line in enumerate(lines) if b"jailbreak" in line]
    assert [(v["line"], v["line_content"]) for v in d["violations"]] == expected


NAME_BYTES = st.binary(min_size=1, max_size=12).filter(
    lambda b: b"/" not in b and b"\0" not in b and b not in (b".", b".."))


@settings(max_examples=200, deadline=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(stem=NAME_BYTES, ext=st.sampled_from([b"py", b"PY", b"p\xffy", b"\xe2\x84\xaat", b"txt"]))
def test_path_text_is_lossy_utf8(engine_once, tmp_path, stem, ext):
    root = tmp_path / "t"
    root.mkdir(exist_ok=True)
    for old in os.listdir(os.fsencode(root)):
        os.unlink(os.path.join(os.fsencode(root), old))
    name = stem + b"." + ext
    with open(os.path.join(os.fsencode(root), name), "wb") as f:
        f.write(b"jailbreak\n")
    got = [v["file"] for v in engine_once.scan_directory_detailed(str(root))["violations"]]
    text = name.decode("utf-8", "replace")  # maximal subparts, one U+FFFD each
    ext_text = text.rsplit(".", 1)[1].lower()
    excluded = any(f in text for f in (".git", ".zelvar", "node_modules", "__pycache__", "target"))
    selected = not excluded and ext_text in ("py", "kt") and (text.rfind(".") > 0)
    assert got == ([str(root) + "/" + text] if selected else [])
