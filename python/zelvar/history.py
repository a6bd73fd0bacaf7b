"""`zelvar scan --history [RANGE]` and `zelvar scan --staged`: the blobs of a
git repository's commits, or of its index, scanned as files are.

git tells what each commit changed against its first parent (`git log`
for the commits, `git diff-tree --stdin` processes side by side for their
tree diffs, no file content); the native scan then reads each distinct blob
at a selected path once, through `git cat-file --batch`, whatever the
number of commits and paths that hold it. A finding is a line of one path: found in
several versions of that path, it is reported once, with the first commit
that brought it in (id, author, date) and the number of commits whose tree
holds it. A blob copied to other paths is reported at the first path it
had. Fingerprints leave the commit out, so that a baseline accepts a key in
every commit that carries it, as it does in the tree.
"""

from __future__ import annotations

import hashlib
import os
import subprocess
import time

TYPE_CHECKING = False  # typing is imported by type checkers only: start-up
if TYPE_CHECKING:
    from collections.abc import Callable
    from typing import Any

from zelvar._records import dataclass, record_fields


class HistoryError(ValueError):
    """The repository or the range cannot be read; the text says why."""


@dataclass(frozen=True)
class Commit:
    """Where a finding of a history came in: the first commit that left the
    line at its path (`id` "" for what is staged), and how many commits
    of the range scanned hold it."""

    id: str
    author: str
    date: str
    commits: int

    def to_json(self) -> dict[str, object]:
        return {"id": self.id, "author": self.author, "date": self.date, "commits": self.commits}


@dataclass(frozen=True)
class Repository:
    git_dir: str  # absolute
    work_tree: str | None  # its top; None for a bare repository


def _git(args: list[str], what: str) -> bytes:
    try:
        proc = subprocess.run(["git", *args], capture_output=True, timeout=120)
    except FileNotFoundError:
        raise HistoryError(f"{what} needs git, which is not installed") from None
    except subprocess.TimeoutExpired:
        raise HistoryError(f"{what}: git did not answer within 120 s") from None
    if proc.returncode != 0:
        lines = proc.stderr.decode("utf-8", "replace").strip().splitlines()
        raise HistoryError(lines[0].removeprefix("fatal: ") if lines else f"git exited with {proc.returncode}")
    return proc.stdout


def repository(path: str, what: str) -> Repository:
    """The repository at `path` (its work tree or a folder in it, or a bare
    repository's folder)."""
    if not os.path.isdir(path):
        raise HistoryError(f"{what} needs a git repository: {path} is not a folder")
    try:
        out = _git(["-C", path, "rev-parse", "--absolute-git-dir", "--is-bare-repository"], what)
    except HistoryError as error:
        if "not installed" in str(error):
            raise
        raise HistoryError(f"{what} needs a git repository: {path} is not in one") from None
    git_dir, bare = out.decode("utf-8", "surrogateescape").splitlines()[:2]
    work_tree = None
    if bare != "true":
        top = _git(["-C", path, "rev-parse", "--show-toplevel"], what)
        work_tree = top.decode("utf-8", "surrogateescape").strip() or None
    return Repository(git_dir, work_tree)


def revision_arguments(repo: Repository, revisions: str | None) -> list[str]:
    """git log's arguments for `revisions`: every commit reachable from any
    reference when None. Each commit is then diffed against its first
    parent, a merge included, so that every blob it brings in is seen."""
    if revisions is None:
        return ["--all"]
    revs = revisions.split()
    if not revs or any(rev.startswith("-") for rev in revs):
        raise HistoryError(f"not a revision range: {revisions!r}")
    # The range is resolved first, so that a bad one is named as such.
    for rev in revs:
        for part in rev.replace("...", "..").split(".."):
            name = part.lstrip("^") or "HEAD"
            try:
                _git(["--git-dir", repo.git_dir, "rev-parse", "--verify", "--quiet",
                      "--end-of-options", f"{name}^{{commit}}"], "--history")
            except HistoryError:
                raise HistoryError(f"not a commit in this repository: {part or 'HEAD'} "
                                   f"(in --history {revisions})") from None
    return ["--end-of-options", *revs]


def staged_command(repo: Repository) -> list[str]:
    """What `git commit` would record: the index against HEAD (against
    nothing before the first commit)."""
    if repo.work_tree is None:
        raise HistoryError("--staged needs a work tree; this repository is bare")
    return ["git", "-C", repo.work_tree, "--git-dir", repo.git_dir, "diff", "--cached", "--raw", "-z",
            "--no-abbrev", "--no-renames", "--diff-filter=AMT", "--no-color", "--no-ext-diff"]


def _fingerprint(relative: str, rule_ids: str, content: str, occurrence: int) -> str:
    # The tree scan's (scanner/finding_fingerprint.h): a blob counted as a file.
    key = "\0".join((relative, rule_ids, content, str(occurrence)))
    return hashlib.sha256(key.encode("utf-8", "surrogatepass")).hexdigest()


def scan(scanner: Any, repo: Repository, root: str, revisions: str | None, staged: bool,
         progress: Callable[[int, int], object] | None = None) -> Any:
    """A ScanResult of the history (or of the index when `staged`) of
    `repo`, found at the path `root` as the user gave it: findings name
    their files below it, each with a `commit` (Commit)."""
    from zelvar import _native
    from zelvar.scanner import Finding, ScanResult, Skipped, _meaning, display_path

    revs = None if staged else revision_arguments(repo, revisions)
    command = staged_command(repo) if staged else None
    compiled = scanner.rules._database("scan")
    started = time.perf_counter()
    work_tree = repo.work_tree if scanner.use_ignore_files else None
    try:
        scanned, blobs, _, _, _ = _native.scan_history(
            compiled.database, ["git", "--git-dir", repo.git_dir], revs, command,
            work_tree, scanner.extensions,
            scanner.include, scanner.exclude, scanner.excluded_dirs, scanner.use_ignore_files,
            scanner.max_file_bytes, scanner.threads, progress, compiled.confirmation)
    except ValueError as error:
        what = "--staged" if staged else "--history"
        raise HistoryError(f"{what}: git failed: {error}") from None
    files_scanned, lines, files, skipped, hits = scanned
    # Paths shown below the root given; in the repository's top they are the
    # tree's own. Each blob is made a file of its own for the records
    # (its index after a NUL), split again below.
    base = root if repo.work_tree is None or os.path.samefile(root, repo.work_tree) else repo.work_tree
    plans: list[Any] = []
    keys: dict[tuple[str, ...], int] = {}
    replaced: list[str] = []
    for index, (_, relative, was_replaced, sets, _raw) in enumerate(files):
        shown = display_path(base, relative)
        if was_replaced:
            replaced.append(shown)
        if not sets:
            plans.append(None)
            continue
        plans.append((f"{shown}\0{index}", relative,
                      [_meaning([compiled.rules[i] for i in ids], relative, keys) for ids in sets]))
    # Findings of a history carry a `commit` too (Commit): records of Any.
    records: list[Any] = _native.findings(hits, plans, Finding, record_fields(Finding))
    findings: list[Any] = []
    where: dict[tuple[str, str, str, int], Any] = {}  # one finding per line of a path
    occurrences: dict[tuple[str, str, str], int] = {}
    for finding in records:
        shown, _, number = finding.file.rpartition("\0")
        blob = blobs[int(number)]
        finding.file = shown
        ids = ",".join(finding.rule_ids)
        content = finding.line_content
        seen = (number, ids, content)
        occurrence = occurrences[seen] = occurrences.get(seen, 0) + 1
        key = (shown, ids, content, occurrence)
        first = where.get(key)
        if first is not None:  # the same line in a later version of the path
            old = first.commit
            first.commit = Commit(old.id, old.author, old.date, old.commits + blob[4])
            continue
        finding.fingerprint = _fingerprint(finding.relative_path, ids, content, occurrence)
        finding.commit = Commit(blob[1], blob[2], blob[3], blob[4])
        where[key] = finding
        findings.append(finding)
    # A file skipped in several versions is listed once.
    listed: dict[tuple[str, str], Skipped] = {}
    for _, relative, reason, _raw in skipped:
        listed.setdefault((relative, reason), Skipped(display_path(base, relative), reason))
    result = ScanResult(findings=findings, files_scanned=files_scanned, lines_scanned=lines,
                        skipped=list(listed.values()), duration_ms=0.0, replaced=replaced, paths=[root])
    result.duration_ms = (time.perf_counter() - started) * 1000.0
    return result
