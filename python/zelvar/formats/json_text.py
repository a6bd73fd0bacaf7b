"""JSON text of the reports: the outer levels indented, each item below them
on one line.

`json.dumps(..., indent=2)` runs the standard library's pure-Python encoder
(its C encoder only writes without indentation): for 40,000 findings that
was 1.9 s of a 2.8 s `zelvar scan --format json` under the profiler, several
times the scan itself. Here the C encoder writes every item below `depth`,
and one finding per line stays easy to read and to diff.
"""

from __future__ import annotations

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any, Callable


def _unencodable(value: object) -> object:
    raise TypeError(f"Object of type {value.__class__.__name__} is not JSON serializable")


def _encoders() -> tuple[Callable[[str], str], Callable[[Any], str]]:
    """The C encoder that `json.JSONEncoder(ensure_ascii=False).encode`
    runs, built from the `_json` module directly: importing the `json`
    package brings `re` and `enum` with it, a third of the start-up of a
    `zelvar scan --format json`. Where `_json` is missing or differs, the
    `json` package's encoder."""
    try:
        from _json import encode_basestring, make_encoder

        def encode_value(value: Any) -> str:
            if isinstance(value, str):
                return encode_basestring(value)
            # As JSONEncoder makes it for each value: a fresh circular check,
            # no indent, its separators, keys unsorted, a key of another type
            # an error, NaN allowed.
            one_shot = make_encoder({}, _unencodable, encode_basestring, None, ": ", ", ",
                                    False, False, True)
            return "".join(one_shot(value, 0))

        encode_value([0, 1.5, None, True, {"a": "b"}])  # the signature is as expected
        return encode_basestring, encode_value
    except (ImportError, TypeError):  # pragma: no cover - another interpreter
        import json

        encoder = json.JSONEncoder(ensure_ascii=False)
        return json.encoder.encode_basestring, encoder.encode


# A str as JSON, as `encode` writes it, without its type test and method
# call (a third of the time of encoding a short line).
encode_text, encode = _encoders()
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
    return "".join(layered_pieces(value, depth))


def layered_pieces(value: Any, depth: int) -> list[str]:
    """The text of `layered` in the pieces it is made of, to be written one
    after the other: joined, a report of 40,000 findings is 16 MB more of
    fresh memory."""
    parts: list[str] = []
    _write(value, depth, "", parts)
    parts.append("\n")
    return parts


def _write(value: Any, depth: int, indent: str, parts: list[str]) -> None:
    inner = indent + "  "
    if isinstance(value, Items) and value:
        parts.append("[" + value[0][1:])  # the first item is led by a newline only
        parts += value[1:]  # a copy of the list of pieces, not of the text
        parts.append("\n" + indent + "]")
    elif depth <= 0 or not isinstance(value, (dict, list)) or not value:
        parts.append(encode(value))
    elif isinstance(value, dict):
        parts.append("{")
        for i, (key, item) in enumerate(value.items()):
            parts.append(("\n" if i == 0 else ",\n") + inner + encode(str(key)) + ": ")
            _write(item, depth - 1, inner, parts)
        parts.append("\n" + indent + "}")
    else:
        parts.append("[")
        for i, item in enumerate(value):
            parts.append(("\n" if i == 0 else ",\n") + inner)
            _write(item, depth - 1, inner, parts)
        parts.append("\n" + indent + "]")
