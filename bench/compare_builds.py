"""Checks that two builds of zelvar_core scan alike: the detailed and the
summary scan of each tree, everything but the latency, must be equal.

Trees: the standard library copied ten times (bench/bench_scan.py builds it),
the HEAD of every repository mirror under /work/.mirror, unpacked once into
bench/data/mirrors (text files only), and a generated tree of dense, crossing
and near-miss matches: pieces of the patterns strung together with line
breaks, white space and non-ASCII letters that fold to ASCII ones (U+017F,
U+212A), some files pure ASCII, some over a megabyte.

    .venv/bin/python bench/compare_builds.py OLD/zelvar_core.abi3.so [NEW.so]

Without NEW, the installed build is compared. Exit status 1 when any tree
differs, with the first differing finding printed.
"""
from __future__ import annotations

import importlib.util
import os
import random
import shutil
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.dirname(__file__))
from harness import unpack_head  # noqa: E402

HERE = Path(__file__).resolve().parent
MIRRORS = Path("/work/.mirror")
DATA = HERE / "data" / "mirrors"


def load(path: str):
    spec = importlib.util.spec_from_file_location("zelvar_core", path)
    if spec is None or spec.loader is None:
        sys.exit(f"{path}: not an extension module")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


PIECES = ["jailbreak", "JailBreak", "ignore previous", " instructions", "enable_audit_log", "=",
          "false", "bearer", "Bearer ", "abcdefgh", "12345678", "api_key", "api-key", "'", '"',
          "subprocess.", "run", "os.", "system", "(", ".chat", ".completions", ".create", ".upsert",
          ".add_texts", "x", "_", " ", " ", "\t", "\n", "\n", "\r\n", "\r"]
NON_ASCII = ["\u017f", "\u212a", "\u00a0", "\u2028", "\u1680", "\u3000", "\u00e9", "\U0001f600"]


def generated_tree() -> Path:
    root = DATA / "generated"
    done = root.with_name("generated.complete")
    if done.exists():
        return root
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(17)
    for i in range(400):
        d = root / f"d{i % 7}"
        d.mkdir(parents=True, exist_ok=True)
        pieces = PIECES + (NON_ASCII if i % 2 else [])
        n = 300_000 if i % 50 == 0 else rng.randrange(1, 4000)
        text = "".join(rng.choice(pieces) for _ in range(n))
        (d / f"f{i}.py").write_text(text, encoding="utf-8", newline="")
    done.touch()
    return root


def trees() -> list[Path]:
    out = []
    stdlib = HERE / "data" / "scan-trees" / "stdlib10"
    if (HERE / "data" / "scan-trees" / "stdlib10.complete").exists():
        out.append(stdlib)
    else:
        print("the stdlib copy is missing: run bench/run.sh scan once", file=sys.stderr)
    for git_dir in sorted(MIRRORS.glob("*/repo")):
        dest = DATA / git_dir.parent.name
        if not dest.exists():
            unpack_head(git_dir, dest)
        out.append(dest)
    out.append(generated_tree())
    return out


def scans(engine, root: str) -> dict:
    detailed = engine.scan_directory_detailed(root)
    summary = engine.scan_directory(root)
    for r in (detailed, summary):
        r.pop("scan_latency_microsec", None)
    return {"detailed": detailed, "summary": summary}


def first_difference(a: dict, b: dict) -> str:
    for kind in a:
        for key in a[kind]:
            if a[kind][key] == b[kind][key]:
                continue
            if key != "violations":
                return f"{kind} {key}: {a[kind][key]!r} != {b[kind][key]!r}"
            for i, (x, y) in enumerate(zip(a[kind][key], b[kind][key])):
                if x != y:
                    return f"{kind} finding {i}:\n  old {x!r}\n  new {y!r}"
            return f"{kind} findings: {len(a[kind][key])} != {len(b[kind][key])}"
    return ""


def main() -> int:
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    old = load(sys.argv[1]).ZelvarEngine()
    if len(sys.argv) == 3:
        new = load(sys.argv[2]).ZelvarEngine()
    else:
        import zelvar_core
        new = zelvar_core.ZelvarEngine()
    differ = 0
    # The engine keeps its workspace folder in the working directory.
    os.chdir(tempfile.mkdtemp(prefix="zelvar-compare-"))
    for tree in trees():
        a, b = scans(old, str(tree)), scans(new, str(tree))
        d = a["detailed"]
        print(f"{tree.name}: {d['total_files_scanned']} files, {d['total_lines_scanned']} lines, "
              f"{d['total_violations']} findings: {'same' if a == b else 'DIFFERENT'}")
        if a != b:
            differ += 1
            print(first_difference(a, b))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
