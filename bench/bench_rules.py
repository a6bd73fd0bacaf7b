"""User rules at scale, side by side with ripgrep and semgrep.

Tree: openai/openai-agents-python at its newest commit, unpacked from the
local mirror into bench/data (text files only). Rules: 1,000 and 10,000
generated patterns in the rule syntax (identifier assignments with quoted
values, prefixed tokens, call alternations; a few hit the tree), written as
.zelvar files. Built-in rows and packs are left out, so every tool runs the
same patterns over the same files:

- warm scan: zelvar.Scanner with the compiled database already loaded
  (findings built as Python objects) against `rg -c -f PATTERNS` over the
  same files (rg's own parallel walk; --no-unicode gives it the ASCII \\b,
  \\w and \\s our rules use; globs selecting exactly our file kinds, checked
  with rg --files). Target: at most half of ripgrep's time with 1,000 rules.
- semgrep (PyPI, in its own virtual environment) with the same patterns as
  `pattern-regex` rules from a local file, metrics off; one run with 1,000
  rules, it is slow. Target: at least 50 times faster. (semgrep's default
  ignore list leaves out test folders, so it reads fewer files and reports
  fewer results: the ratio flatters it.)
- compiling: a cold compile of the rules (empty cache) against a warm load
  (verified cache entries of the database and of the checked rules; target
  50 ms or less for 10,000 rules), the warm load against reading and
  checking the rule file alone (what the cached rules save), and ripgrep's
  own start with the same patterns on an empty file.

    bench/run.sh rules      (or .venv/bin/python bench/bench_rules.py [--no-semgrep])
"""
from __future__ import annotations

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(__file__))
from harness import (SCANNER_EXCLUDED_DIRS, SCANNER_EXTENSIONS, SCANNER_NAMES, Table,  # noqa: E402
                     best_time, fmt_time, unpack_head)

import zelvar  # noqa: E402

HERE = Path(__file__).resolve().parent
MIRROR = Path("/work/.mirror/openai+openai-agents-python/repo")
DATA = HERE / "data" / "openai-agents-python"
SEMGREP = HERE.parent / ".venv-semgrep" / "bin" / "semgrep"

# Our default file kinds as ripgrep globs, and the excluded folders.
RG_GLOBS = ([a for e in SCANNER_EXTENSIONS for a in ("--iglob", f"*.{e}")]
            + [a for n in SCANNER_NAMES for a in ("-g", n)]
            + [a for d in SCANNER_EXCLUDED_DIRS for a in ("-g", f"!**/{d}/**")])
RG_BASE = ["rg", "--no-ignore", "--hidden", "--no-unicode", "--no-messages",
           "--regex-size-limit", "2G", "--dfa-size-limit", "2G"]

VOCABULARY = ["api_key", "token", "secret", "password", "client_id", "access_key", "auth",
              "session", "private_key", "webhook", "bearer", "credential", "signing_key"]
CALLS = ["run", "create", "send", "invoke", "stream", "call", "execute", "submit"]


def unpack() -> Path:
    """The tree, unpacked once from the mirror; binary files left out."""
    if not DATA.is_dir():
        unpack_head(MIRROR, DATA)
    return DATA


def generate_patterns(count: int, seed: int = 7) -> list[str]:
    rng = random.Random(seed)

    def word(lo: int = 4, hi: int = 9) -> str:
        return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(lo, hi)))

    patterns = []
    for i in range(count):
        kind = i % 4
        if kind == 0:
            patterns.append(f"(?i){rng.choice(VOCABULARY)}_{word()}\\s*=\\s*[\"'][A-Za-z0-9_-]{{12,}}[\"']")
        elif kind == 1:
            patterns.append(f"\\b{word(3, 5)}_[A-Za-z0-9]{{20,40}}\\b")
        elif kind == 2:
            patterns.append(f"\\.{word()}\\.({'|'.join(rng.sample(CALLS, 3))})\\s*\\(")
        else:
            patterns.append(f"\\b{word(5, 8)}\\s*:\\s*\\d{{4,}}")
    # A few that hit the tree, as real rules do.
    hits = ["\\bRunner\\.run\\s*\\(", "(?i)api_key\\s*=", "\\bAgent\\(\\s*name\\s*=", "\\btool_call_id\\b"]
    return hits + patterns[: count - len(hits)]


def write_rules(patterns: list[str], folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    lines = ["namespace: bench", "version: 1", "rules:"]
    for i, pattern in enumerate(patterns):
        lines += [f"  - id: GEN-{i:05d}", f"    name: generated {i}", "    severity: low",
                  "    runtime_pattern: '" + pattern.replace("'", "''") + "'"]
    (folder / "generated.zelvar").write_text("\n".join(lines) + "\n")


def rg_scan(patterns_file: Path, root: Path) -> int:
    out = subprocess.run([*RG_BASE, "-c", "-f", str(patterns_file), *RG_GLOBS, str(root)],
                         capture_output=True, text=True)
    if out.returncode not in (0, 1):
        sys.exit(f"ripgrep failed: {out.stderr[:500]}")
    return sum(int(line.rpartition(":")[2]) for line in out.stdout.splitlines() if line)


def rg_files(root: Path) -> int:
    out = subprocess.run([*RG_BASE, "--files", *RG_GLOBS, str(root)], capture_output=True, text=True)
    return len(out.stdout.splitlines())


def semgrep_scan(patterns: list[str], root: Path, work: Path) -> tuple[float, int]:
    config = work / "semgrep.yaml"
    rules = [{"id": f"gen-{i}", "message": "generated", "severity": "INFO", "languages": ["regex"],
              "pattern-regex": p} for i, p in enumerate(patterns)]
    config.write_text(json.dumps({"rules": rules}))  # JSON is YAML
    include = [a for e in SCANNER_EXTENSIONS for a in ("--include", f"*.{e}")]
    t0 = time.perf_counter()
    out = subprocess.run([str(SEMGREP), "scan", "--config", str(config), "--metrics=off", "--json",
                          "--quiet", "--disable-version-check", "--no-git-ignore", *include, str(root)],
                         capture_output=True, text=True,
                         env={**os.environ, "SEMGREP_SEND_METRICS": "off"})
    elapsed = time.perf_counter() - t0
    if out.returncode not in (0, 1):
        sys.exit(f"semgrep failed: {out.stderr[-800:]}")
    return elapsed, len(json.loads(out.stdout).get("results", []))


def main() -> None:
    use_semgrep = "--no-semgrep" not in sys.argv and SEMGREP.exists()
    root = unpack()
    print(f"tree: {root} ({rg_files(root)} files of our kinds by rg --files)")
    with tempfile.TemporaryDirectory(prefix="zelvar-bench-rules-") as tmp:
        work = Path(tmp)
        # Rows are gathered and printed per table at the end.
        scan_rows: list[tuple[str, float, float, str]] = []
        compile_rows: list[tuple[str, float, float]] = []
        semgrep_rows = []
        for count in (1000, 10000):
            patterns = generate_patterns(count)
            rules_dir = work / f"rules-{count}"
            write_rules(patterns, rules_dir)
            (work / f"patterns-{count}.txt").write_text("\n".join(patterns) + "\n")
            cache = work / f"cache-{count}"

            def cold() -> None:
                shutil.rmtree(cache, ignore_errors=True)
                zelvar.RuleSet.load([rules_dir], builtin=False, packs=False,
                                    cache_dir=str(cache)).compile()

            t_cold = best_time(cold, repeat=2)
            loaded = zelvar.RuleSet.load([rules_dir], builtin=False, packs=False, cache_dir=str(cache))
            t_read = 0.0

            def warm() -> None:
                ruleset = zelvar.RuleSet.load([rules_dir], builtin=False, packs=False, cache_dir=str(cache))
                assert ruleset.compile() == "loaded"

            t_warm = best_time(warm, repeat=5)
            # The compiled database alone: the cache entry read, verified and
            # handed to Vectorscan (what the cache saves), against compiling.
            from zelvar import _native

            t_db = best_time(lambda: _native.compile([], patterns, str(cache)), repeat=5)
            t_db_cold = best_time(lambda: _native.compile([], patterns, None), repeat=2)
            compile_rows.append((f"{count}: database from the cache", t_db, t_db_cold))
            compile_rows.append((f"{count}: RuleSet.load, rule file included", t_warm, t_cold))
            # What the cached rule records save: the rule file read and
            # checked again, as a load without them would.
            from zelvar import ruleset as ruleset_module

            t_check = best_time(lambda: ruleset_module._read_dirs([rules_dir], [], []), repeat=5)
            compile_rows.append((f"{count}: RuleSet.load vs reading the file", t_warm, t_check))
            del t_read
            empty = work / "empty.txt"
            empty.write_text("")
            t_rg_start = best_time(lambda: subprocess.run(
                [*RG_BASE, "-c", "-f", str(work / f"patterns-{count}.txt"), str(empty)],
                capture_output=True), repeat=3)
            compile_rows.append((f"{count}: database from the cache vs rg start", t_db, t_rg_start))

            scanner = zelvar.Scanner(loaded, use_ignore_files=False)
            loaded.compile()
            result = scanner.scan(str(root))
            rg_hits = rg_scan(work / f"patterns-{count}.txt", root)
            t_ours = best_time(lambda: scanner.scan(str(root)), repeat=5)
            t_rg = best_time(lambda: rg_scan(work / f"patterns-{count}.txt", root), repeat=5)
            scan_rows.append((f"{count} rules", t_ours, t_rg,
                              f"({result.files_scanned} files, {len(result.findings)} matching lines; "
                              f"rg: {rg_hits} matching lines)"))
            if use_semgrep and count == 1000:
                t_semgrep, semgrep_hits = semgrep_scan(patterns, root, work)
                semgrep_rows.append((count, t_ours, t_semgrep, semgrep_hits, len(result.findings)))
        scan_table = Table("Warm scan with generated rules over openai-agents-python", "rg -f")
        for case, ours, peer, note in scan_rows:
            scan_table.row(case, ours, peer)
            print(f"{'':<40} {note}")
        compile_table = Table("Loading generated rules: the cache against a cold compile and a read",
                              "cold / read / rg")
        for case, ours, peer in compile_rows:
            compile_table.row(case, ours, peer)
        if semgrep_rows:
            table = Table("Warm scan vs semgrep (pattern-regex rules, one run)", "semgrep")
            for count, ours, theirs, hits, our_hits in semgrep_rows:
                table.row(f"{count} rules", ours, theirs)
                print(f"{'':<40} (semgrep: {hits} results; ours: {our_hits} matching lines)")
        elif not use_semgrep:
            print("\n(semgrep left out: --no-semgrep, or .venv-semgrep missing; bench/run.sh installs it)")


if __name__ == "__main__":
    main()
