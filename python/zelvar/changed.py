"""The files a change touched, from git: what `zelvar scan --changed` scans.

Against a reference (default HEAD): files whose content differs from it in
the work tree (staged or not), plus untracked files that are not ignored.
Deleted files are left out, there is nothing left to scan.
"""

from __future__ import annotations

import os
import subprocess


class ChangedError(ValueError):
    """git could not say what changed; the text says why."""


def _git(args: list[str], cwd: str) -> bytes:
    try:
        proc = subprocess.run(["git", "-c", "core.quotepath=off", *args], cwd=cwd,
                              capture_output=True, timeout=120)
    except FileNotFoundError as error:
        raise ChangedError("--changed needs git, which is not installed") from error
    except subprocess.TimeoutExpired as error:
        raise ChangedError(f"git {args[0]} did not answer within 120 s") from error
    if proc.returncode != 0:
        message = proc.stderr.decode("utf-8", "replace").strip().splitlines()
        detail = message[0] if message else f"exit status {proc.returncode}"
        raise ChangedError(f"git {args[0]} failed: {detail.removeprefix('fatal: ')}")
    return proc.stdout


def _names(output: bytes) -> list[str]:
    return [name.decode("utf-8", "surrogateescape") for name in output.split(b"\0") if name]


def is_commit(ref: str) -> bool:
    """Whether `ref` names a commit of the repository around the current
    directory (False outside a repository)."""
    return not ref.startswith("-") and _commit_in(ref, os.getcwd())


def _commit_in(ref: str, cwd: str) -> bool:
    try:
        _git(["rev-parse", "--verify", "--quiet", f"{ref}^{{commit}}"], cwd)
    except ChangedError:
        return False
    return True


def changed_files(ref: str, paths: list[str]) -> list[str]:
    """Existing files under `paths` that differ from `ref` or are untracked,
    as paths relative to the current directory, sorted and without repeats."""
    here = os.getcwd()
    start = paths[0] if paths and os.path.isdir(paths[0]) else here
    try:
        top = _git(["rev-parse", "--show-toplevel"], start).decode("utf-8", "surrogateescape")
    except ChangedError as error:
        raise ChangedError(f"--changed needs a git repository: {error}") from error
    top = top.strip()
    pathspec = ["--", *[os.path.abspath(p) for p in paths]]
    if ref.startswith("-") or not _commit_in(ref, top):
        raise ChangedError(f"not a commit in this repository: {ref}")
    tracked = _names(_git(["diff", "--name-only", "-z", "--no-renames", "--diff-filter=d",
                           ref, *pathspec], top))
    untracked = _names(_git(["ls-files", "-z", "--others", "--exclude-standard", *pathspec], top))
    files = {os.path.relpath(os.path.join(top, name), here) for name in tracked + untracked}
    return sorted(f for f in files if os.path.isfile(f))
