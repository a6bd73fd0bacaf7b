"""Scan configuration kept in the repository.

Found by walking up from the scanned path: in each directory, `zelvar.toml`,
then `.zelvar.toml`, then the `[tool.zelvar]` table of `pyproject.toml`; the
first one found is used, and nothing is merged across directories (the
nearest file is the whole configuration, as with most linters). The name is
chosen so it cannot be confused with the engine's `.zelvar` workspace folder.

    [tool.zelvar]
    include = ["src/**"]
    exclude = ["vendor/**", "tests/fixtures/**"]
    rule-dirs = ["governance"]         # folders of .zelvar rule files
    select = ["secret", "SEC-007"]      # rules or categories switched on (default: all)
    ignore = ["ALN-001"]                # rules or categories switched off
    severity = { "ALN-001" = "low" }    # rule id or category -> severity
    baseline = "zelvar-baseline.json"
    fail-on = "medium"                  # lowest severity that fails the scan
    min-confidence = "medium"           # findings less confident are not shown, never fail
    test-paths = ["tests/", "*_test.py"]  # findings here rank one step lower ([]: none)
    format = "text"                     # text | json | sarif | github
    hub = "sqlite:///.zelvar/hub.db"    # where `zelvar ledger deliver` sends the journal

Paths (rule-dirs, baseline) are relative to the directory of the file that
holds them; globs are relative to that directory as well.
"""

from __future__ import annotations

import os
from zelvar._records import dataclass, field
from zelvar.ruleset import CONFIDENCES
from zelvar.scanner import TEST_PATHS

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

SEVERITIES = ("info", "low", "medium", "high", "critical")
FORMATS = ("text", "json", "sarif", "github")
FILE_NAMES = ("zelvar.toml", ".zelvar.toml")
PYPROJECT = "pyproject.toml"


class ConfigError(ValueError):
    """A configuration file that cannot be used; the text names file and key."""


def _strings(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(item, str) for item in value)


def _severity_table(value: Any) -> bool:
    return (isinstance(value, dict)
            and all(isinstance(v, str) and v.lower() in SEVERITIES for v in value.values()))


# key -> (default, check, description of the expected type)
KEYS: dict[str, tuple[Any, Any, str]] = {
    "include": ([], _strings, "a list of glob strings"),
    "exclude": ([], _strings, "a list of glob strings"),
    "rule-dirs": ([], _strings, "a list of folder paths"),
    "select": ([], _strings, "a list of rule ids or categories"),
    "ignore": ([], _strings, "a list of rule ids or categories"),
    "severity": ({}, _severity_table,
                 f"a table of rule id or category = severity ({', '.join(SEVERITIES)})"),
    "baseline": (None, lambda v: isinstance(v, str) and v != "", "a file path"),
    "fail-on": ("info", lambda v: isinstance(v, str) and v.lower() in SEVERITIES,
                f"one of {', '.join(SEVERITIES)}"),
    "format": ("text", lambda v: isinstance(v, str) and v in FORMATS,
               f"one of {', '.join(FORMATS)}"),
    "min-confidence": ("medium", lambda v: isinstance(v, str) and v.lower() in CONFIDENCES,
                       f"one of {', '.join(CONFIDENCES)}"),
    "test-paths": (list(TEST_PATHS), _strings, "a list of glob strings"),
    "hub": (None, lambda v: isinstance(v, str) and v != "",
            "a hub URL (sqlite:///PATH or postgresql://...)"),
}
PATH_KEYS = ("rule-dirs", "baseline")
SECRET_KEYS = ("hub",)  # values that may hold a password


@dataclass
class Config:
    """The effective configuration and where each value came from."""

    values: dict[str, Any] = field(default_factory=lambda: {k: d for k, (d, _, _) in KEYS.items()})
    sources: dict[str, str] = field(default_factory=lambda: {k: "default" for k in KEYS})
    file: str | None = None  # the file read, if any
    table: str = ""  # "[tool.zelvar]" for pyproject.toml
    directory: str = field(default_factory=os.getcwd)  # what paths and globs are relative to

    def __getitem__(self, key: str) -> Any:
        return self.values[key]

    def set(self, key: str, value: Any, source: str) -> None:
        self.values[key] = value
        self.sources[key] = source

    def shown(self, key: str) -> Any:
        """The value as any listing may show it: a hub URL without its
        password."""
        value = self.values[key]
        if key in SECRET_KEYS and isinstance(value, str):
            from zelvar.redaction import redact

            return redact(value)
        return value

    def as_dict(self) -> dict[str, Any]:
        """For listings (`zelvar config`, the report): secrets hidden."""
        return {"file": self.file, "directory": self.directory,
                "values": {key: {"value": self.shown(key), "source": self.sources[key]}
                           for key in KEYS}}


def _read(path: str) -> bytes:
    from zelvar.input_files import CONFIG_LIMIT, InputFileError, read_bytes

    try:
        return read_bytes(path, "", CONFIG_LIMIT)
    except InputFileError as error:
        raise ConfigError(str(error)) from None


def _parse_toml(path: str, content: bytes) -> dict[str, Any]:
    import tomllib

    try:
        return tomllib.loads(content.decode())
    except tomllib.TOMLDecodeError as error:
        raise ConfigError(f"{path}: not valid TOML: {error}") from error
    except UnicodeDecodeError as error:
        raise ConfigError(f"{path}: not UTF-8 text") from error


def _may_name_zelvar(content: bytes) -> bool:
    """Whether TOML text can hold a key `zelvar` (or a broken header that
    means one): the word comes, past blanks, after "." or "[", or is
    followed, past a closing quote and blanks, by "=", "." or "]"; or an
    escape (only a quoted key's \\u or \\U) could spell it. A project that
    names zelvar only as a dependency ("zelvar>=6"), in a string or in a
    comment is passed over."""
    if b"\\u" in content or b"\\U" in content:
        return True
    at = content.find(b"zelvar")
    while at >= 0:
        before = content[max(0, at - 64):at].rstrip(b" \t")
        after = content[at + 6:at + 70].lstrip(b"\"'").lstrip(b" \t")
        if before[-1:] in (b".", b"[") or after[:1] in (b"=", b".", b"]"):
            return True
        at = content.find(b"zelvar", at + 6)
    return False


def _table(path: str, *, searching: bool = False) -> tuple[dict[str, Any] | None, str]:
    """The zelvar table of a configuration file, or None when a pyproject.toml
    has none; and the table's name for messages. `searching`: the file is
    one that find() passes by, and a pyproject.toml that cannot name zelvar
    is passed over unparsed (pydantic-ai's, 20 KB, took 15 to 20 ms with
    tomllib's import, of a 130 ms scan of that repository)."""
    content = _read(path)
    if os.path.basename(path) != PYPROJECT:
        return _parse_toml(path, content), ""
    if searching and not _may_name_zelvar(content):
        return None, ""
    data = _parse_toml(path, content)
    tool = data.get("tool", {})
    if not isinstance(tool, dict) or "zelvar" not in tool:
        return None, ""
    table = tool["zelvar"]
    if not isinstance(table, dict):
        raise ConfigError(f"{path}: tool.zelvar must be a table, not {_shown(table)}")
    return table, "[tool.zelvar]"


def find(start: str) -> str | None:
    """The configuration file for a scan of `start`: the nearest one walking
    up from it (a file's own directory first)."""
    directory = os.path.abspath(start)
    if not os.path.isdir(directory):
        directory = os.path.dirname(directory)
    while True:
        # Whatever stands under a configuration file's name is the
        # configuration: a folder or a FIFO there is refused when it is
        # read, never passed over for a file further up.
        for name in FILE_NAMES:
            candidate = os.path.join(directory, name)
            if os.path.lexists(candidate):
                return shown_path(candidate)
        candidate = os.path.join(directory, PYPROJECT)
        if os.path.lexists(candidate) and _table(shown_path(candidate), searching=True)[0] is not None:
            return shown_path(candidate)
        parent = os.path.dirname(directory)
        if parent == directory:
            return None
        directory = parent


def load_file(path: str) -> Config:
    table, table_name = _table(path)
    config = Config(file=path, table=table_name,
                    directory=os.path.dirname(os.path.abspath(path)))
    if table is None:
        raise ConfigError(f"{path} has no [tool.zelvar] table")
    prefix = "tool.zelvar." if table_name else ""
    source = f"{path} {table_name}".rstrip()
    for key, value in table.items():
        if key not in KEYS:
            known = ", ".join(KEYS)
            raise ConfigError(f"{path}: unknown key {prefix}{key} (known keys: {known})")
        problem = _problem(key, value)
        if problem is not None:
            raise ConfigError(f"{path}: {prefix}{problem}")
        if key == "severity":
            value = {name: level.lower() for name, level in value.items()}
        elif key in ("fail-on", "min-confidence"):
            value = value.lower()
        config.set(key, value, source)
    return config


def load(paths: list[str], explicit: str | None = None) -> Config:
    """The configuration for a scan of `paths`: `explicit` (--config FILE) or
    the nearest file above the first path; the defaults when there is none."""
    if explicit is not None:
        if not os.path.lexists(explicit):
            raise ConfigError(f"no such configuration file: {explicit}")
        return load_file(explicit)
    found = find(paths[0] if paths else ".")
    return load_file(found) if found is not None else Config()


def resolve(config: Config, key: str) -> Any:
    """A path value made absolute against the directory of its file."""
    value = config[key]
    if value is None or config.sources[key] == "default":
        return value
    if isinstance(value, list):
        return [os.path.join(config.directory, item) for item in value]
    return os.path.join(config.directory, value)


def rebase_globs(globs: list[str], directory: str, root: str, *, exclude: bool) -> list[str]:
    """Globs written relative to `directory` (the configuration's folder),
    rewritten for a scan of `root`, whose paths the scanner matches relative
    to itself, so that a scan of a folder selects the files a scan of the
    whole tree selects there.

    The scanner's semantics (gitignore syntax): a glob without an inner "/"
    matches at any depth and is kept as it is; an anchored one is re-anchored
    below `root`. Both kinds also match a folder on the way: an include glob
    that matches `root` or a folder above it (inside `directory`) includes
    everything, an exclude glob excludes everything.
    """
    if not globs:
        return []
    below = os.path.relpath(os.path.abspath(root), directory).replace(os.sep, "/")
    if below == ".":
        return list(globs)
    import fnmatch  # here: fnmatch imports re, which a scan without globs does without

    from zelvar import _native

    rebased: list[str] = []
    for glob in globs:
        if below.startswith(".."):
            # The root lies above the configuration's folder.
            if "/" in glob.rstrip("/"):
                above = os.path.relpath(directory, os.path.abspath(root)).replace(os.sep, "/")
                rebased.append(f"{above}/{glob.lstrip('/')}")
            else:
                rebased.append(glob)
            continue
        if _native.path_matches([glob], below + "/"):
            # The root lies in a folder the glob names: an exclude glob
            # leaves out all of it, an include glob takes all of it.
            return ["**"]
        if "/" not in glob.rstrip("/"):
            rebased.append(glob)
            continue
        # Drop the leading components that the walk from `directory` down
        # to `root` has already gone through.
        candidates = [glob.lstrip("/").split("/")]
        for step in below.split("/"):
            # A leading "**" may also stand for no folder at all.
            closure = list(candidates)
            for rest in candidates:
                while len(rest) > 1 and rest[0] == "**":
                    rest = rest[1:]
                    closure.append(rest)
            following: list[list[str]] = []
            for rest in closure:
                if rest[0] == "**":
                    following.append(rest)  # "**" takes this folder, maybe more
                elif len(rest) > 1 and fnmatch.fnmatchcase(step, rest[0]):
                    following.append(rest[1:])
                # else: no match, or its last component names a file, not a folder
            candidates = following
        for rest in candidates:
            if not rest or rest == [""]:
                continue
            text = "/".join(rest)
            # A single plain component needs the "/" to stay anchored; "**"
            # and globs with an inner "/" are anchored as they are.
            rebased.append(text if rest[0] == "**" or "/" in text.rstrip("/") else "/" + text)
    return list(dict.fromkeys(rebased))


def relative_to_config(path: str, config: Config) -> str | None:
    """A path relative to the configuration's folder, or None outside it."""
    relative = os.path.relpath(os.path.abspath(path), config.directory).replace(os.sep, "/")
    return None if relative.startswith("..") else relative


def _problem(key: str, value: Any) -> str | None:
    """What is wrong with `value` for `key`, starting with the key (and the
    item or entry at fault in a list or table), or None when it will do."""
    _, check, expected = KEYS[key]
    if check(value):
        return None
    if isinstance(value, list):
        for number, item in enumerate(value, 1):
            if not isinstance(item, str):
                return f"{key} must be {expected}: item {number} is {_shown(item)}"
    if isinstance(value, dict) and key == "severity":
        for name, level in value.items():
            if not (isinstance(level, str) and level.lower() in SEVERITIES):
                return (f"{key}.{_quoted_key(name)} must be one of {', '.join(SEVERITIES)}, "
                        f"not {_shown(level)}")
    if value == "":
        return f"{key} must be {expected}, not an empty string"
    return f"{key} must be {expected}, not {_shown(value)}"


def _quoted_key(name: str) -> str:
    """A TOML key as written: bare when it can be, else quoted."""
    import json

    bare = name != "" and all(c.isascii() and (c.isalnum() or c in "-_") for c in name)
    return name if bare else json.dumps(name, ensure_ascii=False)


def _shown(value: Any) -> str:
    kind = {bool: "a boolean", int: "a number", float: "a number", str: "a string",
            list: "a list", dict: "a table"}.get(type(value), type(value).__name__)
    text = repr(value)
    return f"{kind} ({text if len(text) <= 40 else text[:37] + '...'})"


def text(config: Config) -> str:
    """`zelvar config` for people: one line per key with its source."""
    import json

    head = (f"configuration: {shown_path(config.file)} {config.table}".rstrip() if config.file
            else "configuration: none found (defaults)")
    lines = [head]
    width = max(len(key) for key in KEYS)
    for key in KEYS:
        shown = json.dumps(config.shown(key), ensure_ascii=False)
        source = config.sources[key]
        if config.file and source.startswith(config.file):
            source = shown_path(config.file) + source[len(config.file):]
        lines.append(f"  {key:<{width}} = {shown:<30} # {source}")
    return "\n".join(lines)


def shown_path(path: str) -> str:
    """A path as people read it: relative to the current directory when it
    lies below it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative
