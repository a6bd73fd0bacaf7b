# Native parts of the zelvar product. Use the typed API of the zelvar
# package (RuleSet, Scanner) instead; these signatures may change.
from collections.abc import Callable, Sequence
from typing import Any, NewType

RuleDatabase = NewType("RuleDatabase", object)

__version__: str  # the package version, as built

# (row index, rule id, statutory reference, title, pattern,
#  (audit rule id, audit violation text) or None)
def builtin_rows() -> list[tuple[int, str, str, str, str, tuple[str, str] | None]]: ...
def check_pattern(pattern: str, /) -> str | None: ...
# Raises ValueError((index into patterns or -1, reason)).
def compile(builtin_rows: Sequence[int], patterns: Sequence[str], cache_dir: str | None, /
            ) -> tuple[RuleDatabase, str, str]: ...
def match(database: RuleDatabase, text: str, /) -> list[int]: ...
# -> (files: [(root index, relative path, lines, replaced, [(line, content, [pattern index])])],
#     skipped: [(root index, relative path, reason)])
def scan(database: RuleDatabase, roots: Sequence[str], kinds: Sequence[str], include: Sequence[str],
         exclude: Sequence[str], excluded_dirs: Sequence[str], use_ignore_files: bool,
         skip_virtualenvs: bool, max_file_bytes: int, threads: int,
         progress: Callable[[int, int], object] | None, /
         ) -> tuple[list[tuple[int, str, int, bool, list[tuple[int, str, list[int]]]]],
                    list[tuple[int, str, str]]]: ...
def path_matches(globs: Sequence[str], path: str, /) -> bool: ...
def rule_files(directory: str, /) -> list[str]: ...
# {"fault": (line, rule id, reason) or None, "rules": [(line, engine fields, raw mapping, key lines)],
#  "namespace": str, "version": str}
def read_rule_file(path: str, /) -> dict[str, Any]: ...
