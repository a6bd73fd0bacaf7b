"""Breadth of the secrets pack beside the secret scanners people use.

  .venv/bin/python bench/bench_secrets_breadth.py [--tree DIR] [--keys N] [--seed S]
                                                  [--peers /work/venvs/peers/bin] [--misses]

Copies up to 400 text files of a small real tree (default: a pydantic-ai
checkout under /work/corpora, else this repository's python/ folder) into a
temporary folder, then plants beside them, one file each:
  N keys of every documented format in tests/secret_formats.py (drawn at run
  time from the format) in thirteen contexts: env file, YAML, JSON, code
  string, URL, call argument, .properties, .tfvars, .npmrc, Kubernetes
  name/value on two lines, Dockerfile ENV, ini and shell export;
  the stand-ins of every format (its random runs written as x, 0 or a short
  repeat, and the usual placeholders) in a code string, YAML, an env file
  and a Kubernetes name/value pair.
Runs `zelvar scan --format json` and, when installed in the peers' folder,
betterleaks, kingfisher (validation off) and detect-secrets, each as a whole
process on the whole folder, and prints per tool: planted keys found (a
finding anywhere in the key's file), stand-ins reported, findings in the
copied real files (the tree holds no live keys: each is a false alarm to
judge) and wall time.
"""
from __future__ import annotations

import argparse
import json
import random
import shutil
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))

import key_shapes  # noqa: E402
from secret_formats import FORMATS, Format, stand_ins  # noqa: E402

ZELVAR = Path(sys.executable).parent / "zelvar"
TEXT_SUFFIXES = {".py", ".md", ".toml", ".yaml", ".yml", ".json", ".ts", ".js", ".txt", ".cfg", ".ini", ".sh"}


def code(f: Format, v: str) -> tuple[str, str]:
    return "app.py", f'{f.name} = "{v}"\n'


def env(f: Format, v: str) -> tuple[str, str]:
    return ".env", f"{f.name}={v}\n"


def yaml(f: Format, v: str) -> tuple[str, str]:
    return "config.yaml", f"service:\n  {f.name.lower()}: {v}\n"


def json_file(f: Format, v: str) -> tuple[str, str]:
    return "settings.json", json.dumps({"service": {f.name.lower(): v}}, indent=2) + "\n"


def url(f: Format, v: str) -> tuple[str, str]:
    if "://" in v:  # connection strings are URLs already
        return "client.py", f'ENDPOINT = "{v}"\n'
    return "client.py", f'ENDPOINT = "https://api.acme-internal.net/v1/events?token={v}"\n'


def call(f: Format, v: str) -> tuple[str, str]:
    return "client.py", f'client = connect(api_key="{v}", timeout=30)\n'


def properties(f: Format, v: str) -> tuple[str, str]:
    # Spring style: dotted lower-case words, the last two joined by a dash.
    words = f.name.lower().split("_")
    key = ".".join(words[:-2] + ["-".join(words[-2:])]) if len(words) > 2 else ".".join(words)
    return "application.properties", f"server.port=8080\napp.{key}={v}\n"


def tfvars(f: Format, v: str) -> tuple[str, str]:
    return "prod.tfvars", f'region = "eu-west-1"\n{f.name.lower()} = "{v}"\n'


def npmrc(_f: Format, v: str) -> tuple[str, str]:
    return ".npmrc", f"registry=https://npm.pkg.acme-internal.net/\n//npm.pkg.acme-internal.net/:_authToken={v}\n"


def k8s(f: Format, v: str) -> tuple[str, str]:
    # The name on one line, its value on the next, as Kubernetes writes env.
    return "deployment.yaml", (f"containers:\n  - name: app\n    env:\n      - name: {f.name}\n"
                               f"        value: \"{v}\"\n")


def dockerfile(f: Format, v: str) -> tuple[str, str]:
    return "Dockerfile", f"FROM python:3.12-slim\nENV {f.name}={v}\n"


def ini(f: Format, v: str) -> tuple[str, str]:
    return "settings.ini", f"[service]\n{f.name.lower()} = {v}\n"


def shell(f: Format, v: str) -> tuple[str, str]:
    return "deploy.sh", f'#!/bin/sh\nexport {f.name}="{v}"\n'


CONTEXTS = {"env": env, "yaml": yaml, "json": json_file, "code": code, "url": url, "call": call,
            "properties": properties, "tfvars": tfvars, "npmrc": npmrc, "k8s": k8s, "dockerfile": dockerfile,
            "ini": ini, "shell": shell}


def copy_tree(src: Path, dst: Path, limit: int, rng: random.Random) -> list[str]:
    files = [p for p in src.rglob("*") if p.is_file() and p.suffix in TEXT_SUFFIXES
             and ".git" not in p.parts and p.stat().st_size < 200_000]
    rng.shuffle(files)
    copied = []
    for p in sorted(files[:limit]):
        rel = p.relative_to(src)
        (dst / rel).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(p, dst / rel)
        copied.append(str(rel))
    return copied


def plant(dst: Path, keys: int) -> tuple[dict[str, tuple[str, str]], dict[str, tuple[str, str]]]:
    """Planted key files and stand-in files: relative path -> (provider, context)."""
    planted, standins = {}, {}
    n = 0
    for fmt in FORMATS:
        for context, write in CONTEXTS.items():
            for _ in range(keys):
                name, text = write(fmt, key_shapes.fill(fmt.template))
                rel = f"planted/k{n:05d}/{name}"
                (dst / rel).parent.mkdir(parents=True)
                (dst / rel).write_text(text, encoding="utf-8")
                planted[rel] = (fmt.provider, context)
                n += 1
        for value in stand_ins(fmt):
            for context in ("code", "yaml", "env", "k8s"):
                name, text = CONTEXTS[context](fmt, value)
                rel = f"planted/s{n:05d}/{name}"
                (dst / rel).parent.mkdir(parents=True)
                (dst / rel).write_text(text, encoding="utf-8")
                standins[rel] = (fmt.provider, value)
                n += 1
    return planted, standins


def norm(path: str, root: Path) -> str:
    p = Path(path)
    if p.is_absolute():
        p = p.relative_to(root)
    return str(p).removeprefix("./")


def run_zelvar(root: Path, _peers: Path) -> set[str]:
    run = subprocess.run([str(ZELVAR), "scan", "--format", "json", "--no-config", "--select", "secret", "."],
                         cwd=root, capture_output=True, text=True)
    if run.returncode not in (0, 1):
        raise RuntimeError(run.stderr[-500:])
    return {norm(f["file"], root) for f in json.loads(run.stdout)["findings"]}


def run_betterleaks(root: Path, peers: Path) -> set[str]:
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "report.json"
        subprocess.run([str(peers / "betterleaks"), ".", "-o", str(out), "-l", "error", "--no-color"],
                       cwd=root, capture_output=True, text=True)
        data = json.loads(out.read_text()) if out.exists() else {"findings": []}
    return {norm(f["location"]["path"], root) for f in data.get("findings") or []}


def run_kingfisher(root: Path, peers: Path) -> set[str]:
    run = subprocess.run([str(peers / "kingfisher"), "scan", ".", "--no-validate", "--format", "json",
                          "--git-history", "none"], cwd=root, capture_output=True, text=True)
    if not run.stdout.strip():
        raise RuntimeError(run.stderr[-500:])
    data, _ = json.JSONDecoder().raw_decode(run.stdout.lstrip())  # a summary follows the report
    return {norm(f["finding"]["path"], root) for f in data.get("findings") or []}


def run_detect_secrets(root: Path, peers: Path) -> set[str]:
    run = subprocess.run([str(peers / "detect-secrets"), "scan", "--all-files", "."], cwd=root,
                         capture_output=True, text=True)
    return {norm(p, root) for p in json.loads(run.stdout)["results"]}


TOOLS = {"zelvar": (run_zelvar, None), "betterleaks": (run_betterleaks, "betterleaks"),
         "kingfisher": (run_kingfisher, "kingfisher"), "detect-secrets": (run_detect_secrets, "detect-secrets")}


def main() -> None:
    ap = argparse.ArgumentParser()
    default_tree = Path("/work/corpora/pydantic-ai/pydantic_ai_slim")
    ap.add_argument("--tree", type=Path, default=default_tree if default_tree.is_dir() else ROOT / "python")
    ap.add_argument("--keys", type=int, default=1, help="keys of every format per context")
    ap.add_argument("--seed", type=int, default=None, help="seed of the choice of real files")
    ap.add_argument("--peers", type=Path, default=Path("/work/venvs/peers/bin"))
    ap.add_argument("--misses", action="store_true", help="list what each tool missed and the stand-ins it reported")
    args = ap.parse_args()
    rng = random.Random(args.seed)

    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp) / "tree"
        root.mkdir()
        real = set(copy_tree(args.tree, root, 400, rng))
        planted, standins = plant(root, args.keys)
        print(f"tree: {len(real)} real files of {args.tree}; planted {len(planted)} keys "
              f"({len(FORMATS)} formats x {len(CONTEXTS)} contexts x {args.keys}); "
              f"{len(standins)} stand-ins")
        print(f"{'tool':<15}{'keys found':>16}{'stand-ins reported':>22}{'real-file alarms':>18}{'seconds':>9}")
        for tool, (runner, binary) in TOOLS.items():
            if binary and not (args.peers / binary).exists():
                print(f"{tool:<15} not installed in {args.peers}")
                continue
            t0 = time.perf_counter()
            files = runner(root, args.peers)
            seconds = time.perf_counter() - t0
            found = [p for p in planted if p in files]
            loud = [p for p in standins if p in files]
            alarms = [p for p in files if p in real]
            print(f"{tool:<15}{len(found):>6}/{len(planted):<5}{100 * len(found) / len(planted):5.1f}%"
                  f"{len(loud):>9}/{len(standins):<5}{100 * len(loud) / len(standins):6.1f}%"
                  f"{len(alarms):>18}{seconds:>9.2f}")
            if args.misses:
                by_context = defaultdict(list)
                for p in planted:
                    if p not in files:
                        by_context[planted[p][1]].append(planted[p][0])
                for context, names in sorted(by_context.items()):
                    print(f"    missed in {context}: {', '.join(sorted(names))}")
                for p in loud:
                    print(f"    stand-in reported: {standins[p][0]}: {standins[p][1][:24]}...")
                for p in alarms:
                    print(f"    real-file alarm: {p}")


if __name__ == "__main__":
    main()
