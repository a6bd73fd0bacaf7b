"""Full git histories of real repositories: `zelvar scan --history` beside
betterleaks (`betterleaks git`) and kingfisher (`kingfisher scan
--git-history full`, validation off), each a whole process, in one run.

    .venv/bin/python bench/bench_history.py [--rounds N] [--repos a,b,c]

Each repository is a mirror in /work/.mirror/<owner+name>/repo with every
reference it holds (branches, tags, pull requests). Those mirrors lack a
few large blobs; a bench copy (a bare repository borrowing the mirror's
objects, with the same references) has each missing blob replaced by the
empty one (refs/replace), so that every tool reads the same complete
history (betterleaks's `git log -p` stops at a missing blob otherwise).
betterleaks runs git with GIT_NO_REPLACE_OBJECTS=1: it is given a `git`
first in its PATH that drops that variable and runs /usr/bin/git.

Time: median of rounds in which the tools take turns. Memory: the peak of
the sum of the proportional resident sizes (Pss) of the tool and every
process it starts (zelvar's and betterleaks's git processes included),
sampled every 10 ms from /proc. Findings:
the keys each tool finds that the others miss, printed masked (the first
four characters and the length), never in full.
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

MIRRORS = Path("/work/.mirror")
PEERS = Path("/work/venvs/peers/bin")
ZELVAR = Path(sys.executable).parent / "zelvar"
REPOS = {"pydantic-ai": "pydantic+pydantic-ai", "smolagents": "huggingface+smolagents",
         "crewAI": "crewAIInc+crewAI"}


def git(*args: str, input: str | None = None) -> str:
    return subprocess.run(["git", *args], check=True, capture_output=True, text=True, input=input).stdout


def bench_copy(mirror: Path, into: Path) -> Path:
    """A bare repository with the mirror's objects (by alternates) and
    references, each missing blob replaced by the empty blob."""
    copy = into / (mirror.parent.name + ".git")
    if copy.exists():
        return copy
    git("init", "-q", "--bare", str(copy))
    (copy / "objects" / "info" / "alternates").write_text(f"{mirror / 'objects'}\n")
    refs = git("-C", str(mirror), "for-each-ref", "--format=create %(refname) %(objectname)")
    git("-C", str(copy), "update-ref", "--stdin", input=refs)
    head = git("-C", str(mirror), "symbolic-ref", "-q", "HEAD").strip()
    git("-C", str(copy), "symbolic-ref", "HEAD", head)
    empty = git("-C", str(copy), "hash-object", "-w", "-t", "blob", "/dev/null").strip()
    missing = [line[1:] for line in git("-C", str(copy), "rev-list", "--all", "--objects",
                                        "--missing=print").splitlines() if line.startswith("?")]
    for blob in missing:
        git("-C", str(copy), "update-ref", f"refs/replace/{blob}", empty)
    return copy


def _tree_rss_kb(root: int) -> tuple[int, int]:
    """(sum, largest) of the proportional set size (Pss) in kB over `root`
    and its descendants: pages of a pack file that several processes map
    are shared out between them, not counted once in each."""
    children: dict[int, list[int]] = {}
    rss: dict[int, int] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
        except (OSError, ValueError):
            continue
    total = largest = 0
    todo = [root]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        kb = int(line.split()[1])
                        total += kb
                        largest = max(largest, kb)
                        break
        except OSError:
            pass
    return total, largest


def measured(argv: list[str], cwd: Path, env: dict[str, str] | None = None
             ) -> tuple[float, int, subprocess.CompletedProcess[bytes]]:
    """Wall seconds and the peak summed Pss of the process tree (kB)."""
    started = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    peak = [0]
    done = threading.Event()

    def sample() -> None:
        while not done.is_set():
            peak[0] = max(peak[0], _tree_rss_kb(proc.pid)[0])
            done.wait(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    out, err = proc.communicate()
    elapsed = time.perf_counter() - started
    done.set()
    sampler.join()
    return elapsed, peak[0], subprocess.CompletedProcess(argv, proc.returncode, out, err)


def run_zelvar(repo: Path, out: Path) -> list[str]:
    return [str(ZELVAR), "scan", "--history", str(repo), "--select", "secret", "--format", "json",
            "--show-secrets", "-o", str(out)]


def run_betterleaks(repo: Path, out: Path) -> list[str]:
    return [str(PEERS / "betterleaks"), "git", str(repo), "-o", str(out), "-l", "error", "--no-color",
            "--no-banner"]


def run_kingfisher(repo: Path, out: Path) -> list[str]:
    return [str(PEERS / "kingfisher"), "scan", str(repo), "--no-validate", "--git-history", "full",
            "--format", "json", "-o", str(out), "--no-update-check"]


TOOLS = {"zelvar": run_zelvar, "betterleaks": run_betterleaks, "kingfisher": run_kingfisher}


def keys_of(tool: str, out: Path) -> dict[tuple[str, int, str], None]:
    """What a tool reported: (path, line, value) of each finding; zelvar's
    value is the whole line (its reports name no span)."""
    if not out.exists() or not out.stat().st_size:
        return {}
    text = out.read_text(errors="replace")
    found: dict[tuple[str, int, str], None] = {}
    if tool == "zelvar":
        for f in json.loads(text)["findings"]:
            found[(f["file"].rsplit(".git/", 1)[-1], f["line"], f["line_content"])] = None
    elif tool == "betterleaks":
        for f in json.loads(text).get("findings") or []:
            value = f["match"].get("value") or f["match"].get("full") or ""
            found[(f["location"]["path"], f["location"]["start_line"], value)] = None
    else:
        data, _ = json.JSONDecoder().raw_decode(text.lstrip())
        for f in data.get("findings") or []:
            found[(f["finding"]["path"], f["finding"]["line"], f["finding"]["snippet"])] = None
    return {k: None for k in found if k[2]}


def longest_token(line: str) -> str:
    """The longest run of key-like characters of a line: what to show of it, masked."""
    import re

    return max(re.findall(r"[A-Za-z0-9_\-+/=.]+", line) or [line], key=len)


def masked(value: str) -> str:
    return f"{value[:4]}… ({len(value)} chars)"


def compare(found: dict[str, dict[tuple[str, int, str], None]]) -> None:
    """Findings of each tool that no other tool's report holds. Two findings
    are the same key when they name the same path and either the same line
    or a value one holds (zelvar reports lines, the peers values; a long
    line is shortened in zelvar's report, so a value is looked for by its
    first 24 characters)."""
    def same(a: tuple[str, int, str], b: tuple[str, int, str]) -> bool:
        if a[0] != b[0]:
            return False
        return a[1] == b[1] or a[2][:24] in b[2] or b[2][:24] in a[2]

    for tool, keys in found.items():
        others = [k for t, ks in found.items() if t != tool for k in ks]
        only = [k for k in keys if not any(same(k, o) for o in others)]
        print(f"    {tool}: {len(keys)} findings, {len(only)} that no other tool reports")
        for path, line, value in sorted(only)[:15]:
            shown = longest_token(value) if tool == "zelvar" else value
            print(f"      {path}:{line}: {masked(shown.strip())}")
        if len(only) > 15:
            print(f"      ... and {len(only) - 15} more")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--repos", default=",".join(REPOS))
    parser.add_argument("--work", help="folder for the bench copies (default: a temporary one)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(args.work or tmp)
        work.mkdir(parents=True, exist_ok=True)
        shim = work / "git-with-replacements"
        shim.mkdir(exist_ok=True)
        (shim / "git").write_text('#!/bin/sh\nunset GIT_NO_REPLACE_OBJECTS\nexec /usr/bin/git "$@"\n')
        (shim / "git").chmod(0o755)
        for name in args.repos.split(","):
            mirror = MIRRORS / REPOS.get(name, name) / "repo"
            repo = bench_copy(mirror, work)
            commits = git("-C", str(repo), "rev-list", "--all", "--count").strip()
            refs = len(git("-C", str(repo), "for-each-ref", "--format=%(refname)").splitlines())
            print(f"{name}: {commits} commits reachable from {refs} references")
            times: dict[str, list[float]] = {t: [] for t in TOOLS}
            peaks: dict[str, int] = {t: 0 for t in TOOLS}
            found: dict[str, dict[tuple[str, int, str], None]] = {}
            for round_ in range(args.rounds):
                # Alternating order, so that no tool always runs first.
                order = list(TOOLS) if round_ % 2 == 0 else list(reversed(TOOLS))
                for tool in order:
                    out = work / f"{name}.{tool}.json"
                    out.unlink(missing_ok=True)
                    env = ({**os.environ, "PATH": f"{shim}:{os.environ['PATH']}"}
                           if tool == "betterleaks" else None)
                    seconds, peak, proc = measured(TOOLS[tool](repo, out), work, env)
                    if proc.returncode not in (0, 1, 200, 205):
                        print(f"    {tool} failed ({proc.returncode}): "
                              f"{proc.stderr.decode(errors='replace')[-300:]}")
                    times[tool].append(seconds)
                    peaks[tool] = max(peaks[tool], peak)
                    if round_ == 0:
                        found[tool] = keys_of(tool, out)
                    out.unlink(missing_ok=True)  # unmasked values: gone at once
            medians = {t: statistics.median(v) for t, v in times.items()}
            fastest_peer = min(medians[t] for t in TOOLS if t != "zelvar")
            for tool in TOOLS:
                print(f"    {tool:<12} {medians[tool]:7.2f} s  peak {peaks[tool] / 1024:7.1f} MB (Pss, process tree)"
                      + ("" if tool == "zelvar" else
                         f"   zelvar {medians[tool] / medians['zelvar']:.1f}x faster, "
                         f"{peaks['zelvar'] / max(1, peaks[tool]):.2f}x its memory"))
            print(f"    zelvar against the faster peer: {fastest_peer / medians['zelvar']:.1f}x")
            compare(found)
    return 0


if __name__ == "__main__":
    sys.exit(main())
