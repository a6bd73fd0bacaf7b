"""The syntax layer on real agent repositories nobody here wrote: what the
default `zelvar scan` reports with it and without it (`--no-syntax`, the line
matching of the build before), by rule and by confidence, a random sample of
its findings to judge by hand, and what it costs as a whole process against
the same scan without it and against ripgrep with the same patterns' worth of
work (a plain `rg` over the tree), on each repository and on a ten-fold copy
of the one of about 2,000 files.

The repositories are mirrored with the search tool's fetch and unpacked
(text files of HEAD) below $ZELVAR_BENCH_CORPORA (default ~/.cache/zelvar-bench);
they are not the ones the rule packs were written against (smolagents,
crewAI and autogen).

    .venv/bin/python bench/bench_syntax.py                 # counts, sample, times
    .venv/bin/python bench/bench_syntax.py --sample 40 --seed 7
"""
from __future__ import annotations

import argparse
import collections
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(__file__))
from harness import unpack_head  # noqa: E402

MIRROR = Path("/work/.mirror")
REPOS = ("All-Hands-AI+OpenHands", "camel-ai+camel", "openai+openai-agents-python", "langchain-ai+langgraph",
         "pydantic+pydantic-ai")
TEN_FOLD = "camel"  # about 2,000 files
RG = shutil.which("rg")
CORPORA = Path(os.environ.get("ZELVAR_BENCH_CORPORA", Path.home() / ".cache" / "zelvar-bench"))
ZELVAR = str(Path(sys.executable).parent / "zelvar")


def trees() -> list[Path]:
    out = []
    for mirror in REPOS:
        dest = CORPORA / mirror.split("+", 1)[1]
        if not dest.is_dir():
            git_dir = MIRROR / mirror / "repo"
            if not (git_dir / "HEAD").exists():
                print(f"skipped {mirror}: not mirrored")
                continue
            unpack_head(git_dir, dest)
        out.append(dest)
    return out


def scan(tree: Path, *extra: str) -> list[dict]:
    """The default scan's findings, as its JSON output lists them, with each
    finding's confidence (read through the API: the outputs show it once
    they carry the field)."""
    import zelvar

    if not _RULES:
        _RULES.append(zelvar.RuleSet.load([], packs=True))
    result = zelvar.Scanner(_RULES[0], syntax="--no-syntax" not in extra).scan(str(tree))
    return [{"file": f.relative_path, "line": f.line, "rule_ids": f.rule_ids, "line_content": f.line_content,
             "confidence": getattr(f, "confidence", "medium")} for f in result.findings]


_RULES: list = []


def whole_processes(tree: Path, commands: list[list[str]], rounds: int) -> list[float]:
    """The median time of each command, run in turn round after round."""
    times: list[list[float]] = [[] for _ in commands]
    for _ in range(rounds):
        for command, spent in zip(commands, times):
            started = time.perf_counter()
            subprocess.run(command, cwd=tree, capture_output=True)
            spent.append(time.perf_counter() - started)
    return [statistics.median(spent) for spent in times]


_TEST_FOLDERS = {"test", "tests", "testing", "__tests__", "spec", "specs"}


def _as_shown(finding: dict) -> str:
    """The confidence the default output ranks a finding at: one step lower
    under a test folder or in a test file."""
    parts = finding["file"].split("/")
    name = parts[-1]
    in_tests = (any(part in _TEST_FOLDERS for part in parts[:-1]) or name.startswith("test_")
                or name.endswith(("_test.py", ".test.ts", ".test.js", ".spec.ts", ".spec.js"))
                or name == "conftest.py")
    level = finding["confidence"]
    if in_tests:
        level = {"high": "medium", "medium": "low"}.get(level, "low")
    return level


def ten_copies(source: Path) -> Path:
    dest = Path(tempfile.gettempdir()) / "zelvar-bench-syntax" / (source.name + "-x10")
    if not dest.is_dir():
        part = dest.with_name(dest.name + ".part")
        shutil.rmtree(part, ignore_errors=True)
        for i in range(10):
            shutil.copytree(source, part / f"copy{i}", symlinks=True)
        part.rename(dest)
    return dest


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--sample", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=9)
    args = parser.parse_args()

    before_all: collections.Counter[tuple[str, str]] = collections.Counter()
    after_all: collections.Counter[tuple[str, str]] = collections.Counter()
    reported = []
    print("repository            findings without syntax -> with syntax (high/medium/low)")
    for tree in trees():
        before = scan(tree, "--no-syntax")
        after = scan(tree)
        for finding in before:
            before_all.update((rule, "-") for rule in finding["rule_ids"])
        levels = collections.Counter(finding.get("confidence", "medium") for finding in after)
        for finding in after:
            after_all.update((rule, finding.get("confidence", "medium")) for rule in finding["rule_ids"])
            reported.append((tree.name, finding))
        print(f"{tree.name:20s}  {len(before):6d} -> {len(after):6d}  "
              f"({levels['high']}/{levels['medium']}/{levels['low']})")
    print("\nby rule (a finding counts once for each of its rules): without -> with syntax, by confidence")
    for rule in sorted({r for r, _ in before_all} | {r for r, _ in after_all}):
        split = "  ".join(f"{level} {after_all[(rule, level)]}" for level in ("high", "medium", "low")
                          if after_all[(rule, level)])
        total = sum(after_all[(rule, level)] for level in ("high", "medium", "low"))
        print(f"  {rule:10s} {before_all[(rule, '-')]:6d} -> {total:6d}   {split}")

    shown = [(name, finding) for name, finding in reported if _as_shown(finding) != "low"]
    print(f"\nshown by default (high and medium; findings in test folders one step lower, as the "
          f"default output ranks them): {len(shown)} of {len(reported)}")
    print(f"\n{args.sample} of those drawn at random (seed {args.seed}) to judge by hand:")
    for name, finding in random.Random(args.seed).sample(shown, min(args.sample, len(shown))):
        print(f"- {name}/{finding['file']}:{finding['line']}  {','.join(finding['rule_ids'])}  "
              f"{finding.get('confidence', 'medium')}  {finding['line_content'][:110]}")

    print("\nwhole process, median of", args.rounds, "alternating runs (ratios in one run):")
    named = trees()
    ten = [ten_copies(tree) for tree in named if tree.name == TEN_FOLD]
    for tree in named + ten:
        commands = [[ZELVAR, "scan", ".", "--format", "json"],
                    [ZELVAR, "scan", ".", "--format", "json", "--no-syntax"]]
        if RG:
            commands.append([RG, "-c", "--no-messages", "subprocess", "."])
        times = whole_processes(tree, commands, args.rounds)
        against_rg = f", ripgrep {times[2] * 1000:6.1f} ms: {times[0] / times[2]:.2f}x of it" if RG else ""
        print(f"  {tree.name:26s} with syntax {times[0] * 1000:7.1f} ms, without {times[1] * 1000:7.1f} ms: "
              f"{times[0] / times[1]:.2f}x{against_rg}")


if __name__ == "__main__":
    main()
