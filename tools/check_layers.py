"""Holds the C++ sources to their layering: every #include of a project
header points down the table below, and only the boundary folders include
Python.h.

  python tools/check_layers.py [SRC]    (SRC defaults to the repository's src/)

Prints one line per include that breaks the order and exits 1 if there is
any; exit 2 for a source folder that does not exist. The table is the folder
sketch of the architecture notes: a folder may include folders of a lower
rank, never its own rank's siblings or anything above it.
"""
from __future__ import annotations

import re
import sys
from pathlib import Path

# Folder (or sub-folder) of src/ -> rank. The longest matching prefix decides,
# so async_engine/core (plain C++ in the engine library) sits below
# async_engine's Python bridge.
LAYERS: dict[str, int] = {
    "common": 0,
    "signing": 1,
    "patterns": 1,
    "rules": 2,
    "governance": 2,
    "ledger": 2,
    "syntax": 3,
    "findings": 3,
    "scan": 4,
    "scanner": 5,  # the product's scan, dissolving into rules/, scan/ and findings/
    "audit": 6,
    "engine": 7,
    "async_engine/core": 8,
    "py": 9,  # the boundary kit that lib/, product/ and async_engine/ share
    "async_engine": 10,
    "lib": 10,
    "product": 10,
}

# The only folders whose files may include Python.h.
BOUNDARY = {"py", "async_engine", "lib", "product"}

# Includes that break the order today, each with what removes it.
PENDING: dict[tuple[str, str], str] = {
    # audit_async.cpp is one of ZelvarEngine's methods: it belongs in lib/.
    ("async_engine", "lib"): "audit_async.cpp moves to lib/",
}

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def unit_of(rel: str) -> str | None:
    """The table's folder for a path relative to src/, or None."""
    best = None
    for folder in LAYERS:
        if (rel == folder or rel.startswith(folder + "/")) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def check(src: Path) -> list[str]:
    problems: list[str] = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file()):
        rel = path.relative_to(src).as_posix()
        unit = unit_of(rel)
        if unit is None:
            problems.append(f"{rel}: folder {rel.split('/')[0]}/ is not in the layer table "
                            "(tools/check_layers.py)")
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, target = m.groups()
            where = f"{rel}:{number}"
            if target == "Python.h":
                if unit.split("/")[0] not in BOUNDARY or unit == "async_engine/core":
                    problems.append(f"{where}: includes Python.h outside the boundary folders "
                                    f"({', '.join(sorted(BOUNDARY))})")
                continue
            if quote != '"':
                continue
            # A project header is named from src/; a bare name is a sibling file.
            if (src / target).is_file():
                other = unit_of(target)
            elif (path.parent / target).is_file():
                other = unit_of((path.parent / target).resolve().relative_to(src.resolve()).as_posix())
            else:
                continue  # a generated or third-party header
            if other is None or other == unit or PENDING.get((unit, other)):
                continue
            if LAYERS[other] >= LAYERS[unit]:
                problems.append(f"{where}: {unit}/ includes {target}, but {other}/ is not below "
                                f"{unit}/ (ranks {LAYERS[unit]} and {LAYERS[other]})")
    return problems


def main(argv: list[str]) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check_layers: {src}: no such source folder", file=sys.stderr)
        return 2
    problems = check(src)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
