"""JSON text of the reports: the outer levels indented, each item below them
on one line.

`json.dumps(..., indent=2)` runs the standard library's pure-Python encoder
(its C encoder only writes without indentation): for 40,000 findings that
was 1.9 s of a 2.8 s `zelvar scan --format json` under the profiler, several
times the scan itself. Here the C encoder writes every item below `depth`,
and one finding per line stays easy to read and to diff.
"""

from __future__ import annotations

import json

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

_ENCODER = json.JSONEncoder(ensure_ascii=False)
encode = _ENCODER.encode
# A str as JSON, as `encode` writes it, without its type test and method
# call (a third of the time of encoding a short line).
encode_text = json.encoder.encode_basestring
# An int as JSON: the encoder's own conversion, without its generic path
# (2 us a call, as long as the rest of a SARIF result).
encode_int = int.__repr__


class Items(list[str]):
    """The items of a long array as JSON text already written, in pieces:
    each item's pieces led by `separator(level)`, the array at nesting
    `level` of a layered document. Placed as they are and joined once with
    the whole document: a string per item, or one for the array, cost 10 to
    20 ms more for 40,000 findings, most of it in fresh memory."""

    __slots__ = ()


def separator(level: int) -> str:
    """What leads each item of an array at nesting `level` (0: the document
    itself) of a layered document."""
    return ",\n" + "  " * (level + 1)


def layered(value: Any, depth: int) -> str:
    """`value` as JSON, objects and arrays indented by two spaces for
    `depth` levels and written on one line below them, ending with a newline
    as a file does (added later, it would copy the whole text)."""
    parts: list[str] = []
    _write(value, depth, "", parts)
    parts.append("\n")
    return "".join(parts)


def _write(value: Any, depth: int, indent: str, parts: list[str]) -> None:
    inner = indent + "  "
    if isinstance(value, Items) and value:
        parts.append("[" + value[0][1:])  # the first item is led by a newline only
        parts += value[1:]  # a copy of the list of pieces, not of the text
        parts.append("\n" + indent + "]")
    elif depth <= 0 or not isinstance(value, (dict, list)) or not value:
        parts.append(_ENCODER.encode(value))
    elif isinstance(value, dict):
        parts.append("{")
        for i, (key, item) in enumerate(value.items()):
            parts.append(("\n" if i == 0 else ",\n") + inner + _ENCODER.encode(str(key)) + ": ")
            _write(item, depth - 1, inner, parts)
        parts.append("\n" + indent + "}")
    else:
        parts.append("[")
        for i, item in enumerate(value):
            parts.append(("\n" if i == 0 else ",\n") + inner)
            _write(item, depth - 1, inner, parts)
        parts.append("\n" + indent + "]")
