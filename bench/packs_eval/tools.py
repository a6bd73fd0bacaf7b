"""The scanners under comparison, each run as a user would run it on one
tree, reduced to the same shape: findings as (file relative to the tree,
line, is_credential)."""
from __future__ import annotations

import json
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

PEER_VENV = Path(__file__).resolve().parents[1] / "data" / "peer-venv"
PEERS = ("detect-secrets", "agent-audit", "agentsec-ai")
# Seconds a peer may spend on one tree (None: no limit); set by the bench's --timeout.
TIMEOUT: float | None = None


class TimedOut(Exception):
    """A peer did not finish a tree within TIMEOUT."""


def run_peer(cmd: list[str], **kwargs) -> subprocess.CompletedProcess:
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=TIMEOUT, **kwargs)
    except subprocess.TimeoutExpired:
        raise TimedOut(cmd[0]) from None


@dataclass(frozen=True)
class Hit:
    file: str
    line: int
    credential: bool


def ensure_peers() -> None:
    """The peers live in a venv of their own, so that none of their
    dependencies reach ours."""
    if (PEER_VENV / "bin" / "agentsec").exists():
        return
    subprocess.run([sys.executable, "-m", "venv", str(PEER_VENV)], check=True)
    subprocess.run([str(PEER_VENV / "bin" / "pip"), "install", "-q", "detect-secrets", "agent-audit",
                    "agentsec-ai"], check=True)


def peer_version(tool: str) -> str:
    out = subprocess.run([str(PEER_VENV / "bin" / "pip"), "show", tool], capture_output=True, text=True).stdout
    return next((ln.split(":", 1)[1].strip() for ln in out.splitlines() if ln.startswith("Version:")), "?")


def rel(path: str, root: Path) -> str:
    p = Path(path)
    return str(p.relative_to(root)) if p.is_absolute() else str(p).removeprefix("./")


def run_zelvar(root: Path) -> list[Hit]:
    from zelvar import RuleSet, Scanner

    # The corpus is not a git checkout: files that ignore rules would hide
    # stand for files committed anyway, as the peers (which read every file) see them.
    result = Scanner(RuleSet.load(builtin=True, packs=True), use_ignore_files=False).scan([str(root)])
    return [Hit(rel(f.file, root.resolve()) if Path(f.file).is_absolute() else str(Path(f.file).relative_to(root)),
                f.line, f.category == "secret") for f in result.findings]


def run_detect_secrets(root: Path) -> list[Hit]:
    run = run_peer([str(PEER_VENV / "bin" / "detect-secrets"), "scan", "--all-files", "."], cwd=root)
    if run.returncode != 0:
        raise RuntimeError(f"detect-secrets failed on {root}: {run.stderr.strip()[-500:]}")
    out = run.stdout
    results = json.loads(out)["results"]
    return [Hit(file, r["line_number"], True) for file, rows in results.items() for r in rows]


def run_agent_audit(root: Path) -> list[Hit]:
    with tempfile.TemporaryDirectory() as tmp:
        report = Path(tmp) / "report.json"
        run_peer([str(PEER_VENV / "bin" / "agent-audit"), "scan", ".", "--format", "json", "-o", str(report)],
                 cwd=root)
        data = json.loads(report.read_text())
    hits = []
    for f in data["findings"]:
        loc = f.get("location") or {}
        if f.get("suppressed") or not loc.get("file_path"):
            continue
        hits.append(Hit(rel(loc["file_path"], root.resolve()), int(loc.get("start_line") or 0),
                        f.get("category") == "credential_exposure"))
    return hits


def run_agentsec(root: Path) -> list[Hit]:
    with tempfile.TemporaryDirectory() as tmp:
        report = Path(tmp) / "report.json"
        run_peer([str(PEER_VENV / "bin" / "agentsec"), "scan", str(root.resolve()), "-o", "json", "-f",
                  str(report), "--fail-on", "none", "-q"])
        data = json.loads(report.read_text())
    hits = []
    for f in data["findings"]:
        if not f.get("file_path") or not f.get("line_number"):
            continue
        hits.append(Hit(rel(f["file_path"], root.resolve()), int(f["line_number"]), f.get("scanner") == "credential"))
    return hits


RUNNERS = {"zelvar": run_zelvar, "detect-secrets": run_detect_secrets, "agent-audit": run_agent_audit,
           "agentsec-ai": run_agentsec}


def timed(tool: str, root: Path) -> tuple[list[Hit] | None, float]:
    """The tool's hits on one tree (None when it ran out of time) and its wall time."""
    t0 = time.perf_counter()
    try:
        hits: list[Hit] | None = RUNNERS[tool](root)
    except TimedOut:
        hits = None
    return hits, time.perf_counter() - t0
