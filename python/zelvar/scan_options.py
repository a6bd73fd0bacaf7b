"""The options of `zelvar scan`, in one table, and the quick parser built on it.

Two parsers are built from the table, so that they cannot drift: argparse's
(help, errors and every rare form of a command line), and a quick one for
the plain command lines that hooks, scripts and CI pass. The quick one keeps
argparse and what it imports (re, enum, gettext, locale) out of a scan's
start-up: parsed by argparse, `zelvar scan EMPTY-FOLDER` took 31.5 ms as a
whole process, by the quick parser 20.4 ms (medians of 31 alternating runs;
`python -c pass` 10.5 ms), the quick parse itself about 0.2 ms of that. It
takes only what it can parse exactly as argparse does and leaves everything
else (help, an unknown or abbreviated option, a bad choice or number, a
missing value, a value starting with "-", paths split by options or by
"--") to argparse, which then parses or refuses it as ever.
"""

from __future__ import annotations

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from typing import Any

SEVERITIES = ("info", "low", "medium", "high", "critical")
CONFIDENCES = ("low", "medium", "high")
FORMATS = ("text", "json", "sarif", "github")


class Option:
    """One row: the names and keywords of argparse's add_argument()."""

    __slots__ = ("names", "keywords")

    def __init__(self, *names: str, **keywords: Any) -> None:
        self.names = names
        self.keywords = keywords

    @property
    def dest(self) -> str:
        """The attribute the value goes to, named as argparse names it."""
        if "dest" in self.keywords:
            return str(self.keywords["dest"])
        if not self.names[0].startswith("-"):
            return self.names[0]
        name = next((n for n in self.names if n.startswith("--")), self.names[0])
        return name.lstrip("-").replace("-", "_")

    def add_to(self, container: Any) -> None:
        """Adds the option to an argparse parser or argument group."""
        keywords = dict(self.keywords)
        if isinstance(keywords.get("default"), list):
            keywords["default"] = list(keywords["default"])  # never shared between parsers
        container.add_argument(*self.names, **keywords)


def format_options(choices: tuple[str, ...], default: str | None) -> tuple[Option, ...]:
    """--format and its shorthand --json, for a command that writes `choices`."""
    return (Option("--format", choices=list(choices), default=default,
                   help="output format (default: text)"),
            Option("--json", dest="format", action="store_const", const="json",
                   help="same as --format json"))


# The table, in the order of `zelvar scan --help`: the scan's own options,
# then the groups it shares with `zelvar report` (and `zelvar audit`).
OUTPUT_OPTIONS = (
    Option("paths", nargs="*", metavar="PATH",
           help="directory or file to scan (with --changed: default .)"),
    # Format None: the configuration's format, else text.
    *format_options(FORMATS, None),
    Option("--output", "-o", metavar="FILE", help="write the report to FILE"),
    Option("--summary", action="store_true", help="only count files and lines (fast summary scan)"),
    Option("--show-secrets", action="store_true",
           help="show secrets in full in the report (for local use: masked by default, "
                "their first four characters kept)"),
)
ADOPTION_OPTIONS = (
    Option("--config", metavar="FILE",
           help="configuration file to use instead of the nearest zelvar.toml, "
                ".zelvar.toml or pyproject.toml [tool.zelvar]"),
    Option("--no-config", action="store_true", help="ignore configuration files"),
    Option("--baseline", metavar="FILE", help="report only findings that are not in this baseline"),
    Option("--write-baseline", metavar="FILE",
           help="record the findings of this scan as the baseline in FILE"),
    Option("--show-baselined", action="store_true",
           help="also list findings that the baseline holds"),
    Option("--changed", nargs="?", const="HEAD", metavar="REF",
           help="scan only files changed against REF (default HEAD: edits and "
                "untracked files), as git reports them"),
    Option("--history", nargs="?", const="", metavar="RANGE",
           help="scan the git history of the repository at PATH: each distinct blob of every "
                "commit reachable from any reference once, or of the commits of RANGE "
                "(such as origin/main..HEAD)"),
    Option("--staged", action="store_true",
           help="scan what is staged in git's index: exactly what the next commit records"),
    Option("--fail-on", type=str.lower, choices=SEVERITIES, metavar="SEVERITY",
           help="exit 1 only for findings at least this severe, among those shown "
                f"({', '.join(SEVERITIES)}; default: any finding)"),
    Option("--min-confidence", type=str.lower, choices=CONFIDENCES, metavar="CONFIDENCE",
           help="show, and fail on, only findings at least this confident "
                f"({', '.join(CONFIDENCES)}; default: medium)"),
    Option("--no-test-demotion", action="store_true",
           help="rank findings in test files as elsewhere (default: one step lower in confidence)"),
    Option("--select", action="append", default=[], metavar="RULE_OR_CATEGORY",
           help="report only these rule ids or categories (repeatable, or comma-separated)"),
    Option("--ignore", action="append", default=[], metavar="RULE_OR_CATEGORY",
           help="leave out these rule ids or categories (repeatable, or comma-separated)"),
)
RULE_OPTIONS = (
    Option("--rules", dest="rule_dirs_given", action="append", default=[], metavar="DIR",
           help="also run the .zelvar rules below DIR (repeatable)"),
    Option("--no-packs", action="store_true", help="leave out the rule packs shipped with zelvar"),
)
FILE_OPTIONS = (
    Option("--include", action="append", default=[], metavar="GLOB",
           help="scan only files matching GLOB, whatever their kind (repeatable)"),
    Option("--exclude", action="append", default=[], metavar="GLOB",
           help="leave out files and folders matching GLOB (repeatable)"),
    Option("--no-ignore", action="store_true",
           help="do not read .gitignore, .ignore and .zelvarignore files"),
    Option("--no-syntax", action="store_true",
           help="match code rules line by line, without reading the syntax of Python, "
                "JavaScript and TypeScript files"),
    Option("--threads", type=int, default=None, metavar="N",
           help="scan with at most N threads (default: all processors)"),
    Option("--allow-empty", action="store_true",
           help="exit 0 when no file is selected in a folder (default: exit 2, "
                "as an include glob that matches nothing is a mistake)"),
)
SCAN_OPTIONS = OUTPUT_OPTIONS + ADOPTION_OPTIONS + RULE_OPTIONS + FILE_OPTIONS


# ---- argparse -----------------------------------------------------------------


def add_adoption_arguments(parser: Any) -> None:
    group = parser.add_argument_group("adoption in an existing repository")
    for option in ADOPTION_OPTIONS:
        option.add_to(group)


def add_rule_arguments(parser: Any, *, files: bool = True) -> None:
    group = parser.add_argument_group("rules and files" if files else "rules")
    for option in RULE_OPTIONS + (FILE_OPTIONS if files else ()):
        option.add_to(group)


def add_scan_arguments(scan: Any) -> None:
    for option in OUTPUT_OPTIONS:
        option.add_to(scan)
    add_adoption_arguments(scan)
    add_rule_arguments(scan)


# ---- the quick parser ---------------------------------------------------------


class Arguments:
    """What the quick parser read: an attribute per option, as in the
    argparse.Namespace that argparse would have returned."""

    def __init__(self, **values: Any) -> None:
        self.__dict__.update(values)

    def __repr__(self) -> str:
        return f"Arguments({', '.join(f'{k}={v!r}' for k, v in self.__dict__.items())})"


def _checked(option: Option, word: str) -> tuple[bool, Any]:
    """The value of `word` for `option` and whether argparse accepts it."""
    kind = option.keywords.get("type")
    try:
        value = kind(word) if kind is not None else word
    except (TypeError, ValueError):
        return False, None
    choices = option.keywords.get("choices")
    return choices is None or value in choices, value


def quick_parse(words: list[str], options: tuple[Option, ...] = SCAN_OPTIONS) -> dict[str, Any] | None:
    """The values argparse gives `words` (a command's arguments, after its
    name) with a parser of `options`, or None when only argparse may parse
    them. Handles the forms that argparse reads in one way only: exact option
    names, "--name=value", a value in the next word when it does not start
    with "-", flags, and one run of positional words, which may follow "--"
    as the last of the options (as a pre-commit hook passes its files: its
    `zelvar scan -- A B` took 20.7 ms, against 33.5 ms for the same scan
    parsed by argparse; bench/bench_cli.py --only start-up, medians of 31)."""
    by_name = {name: option for option in options if option.names[0].startswith("-")
               for name in option.names}
    values: dict[str, Any] = {}
    for option in options:
        # argparse's defaults: False for a flag, None unless given, a list copied.
        flag = option.keywords.get("action") == "store_true"
        default = option.keywords.get("default", False if flag else None)
        values[option.dest] = list(default) if isinstance(default, list) else default
    positional: list[str] | None = None
    positional_ended = False
    at = 0
    while at < len(words):
        word = words[at]
        at += 1
        if word == "--":
            # Every word after it is a path, even one that looks like an
            # option (a file named "--output=x.py" that a hook passes).
            rest = words[at:]
            if positional is not None or "--" in rest:
                return None  # paths split by "--", or another "--": argparse's rules
            positional = rest
            break
        if not word.startswith("-"):
            if positional_ended:
                return None  # argparse refuses a second run of positional words
            if positional is None:
                positional = []
            positional.append(word)
            continue
        positional_ended = positional is not None
        name, equals, text = word.partition("=")
        attached: str | None = text if equals and name.startswith("--") else None
        found = by_name.get(word if attached is None else name)
        if found is None:
            return None
        action = found.keywords.get("action")
        value: Any
        if action in ("store_true", "store_const"):
            if attached is not None:
                return None
            value = True if action == "store_true" else found.keywords["const"]
        else:
            if attached is None and at < len(words) and not words[at].startswith("-"):
                attached = words[at]
                at += 1
            if attached is None:
                if found.keywords.get("nargs") != "?":
                    return None  # argparse: "expected one argument"
                attached = found.keywords["const"]
            accepted, value = _checked(found, attached)
            if not accepted:
                return None
        if action == "append":
            value = [*values[found.dest], value]
        values[found.dest] = value
    for option in options:
        if not option.names[0].startswith("-"):
            values[option.dest] = positional or []
    return values
