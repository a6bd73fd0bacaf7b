"""Helpers for the command-line tests: run the installed `zelvar` script and
skip a test whose engine method this build does not implement yet."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import Any


import zelvar_core

REPO = Path(__file__).resolve().parent.parent


def documentation() -> str:
    """The README and the pages of docs/, one text: what a user reads."""
    pages = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
    return "\n".join(page.read_text(encoding="utf-8") for page in pages)
EXAMPLE_PROJECT = REPO / "examples" / "agent_project"
SARIF_SCHEMA = Path(__file__).resolve().parent / "data" / "sarif-schema-2.1.0.json"

# The parameters of every ZelvarEngine method, in registration order.
METHOD_PARAMETERS = {
    "scan_directory_detailed": ["dir_path"],
    "generate_keypair": [],
    "sign_ed25519": ["chain_hash", "private_key_hex"],
    "verify_ed25519": ["chain_hash", "signature_hex", "public_key_hex"],
    "generate_healing_payload": ["rule_id", "default_name", "severity", "statute_ref"],
    "load_rules_from_dir": ["gov_dir"],
    "audit_payload": ["payload_bytes"],
    "audit_payload_async": ["payload_bytes"],
    "queue_dac_block": ["entry_id", "timestamp", "chain_hash", "signature"],
    "get_pending_ledger_count": [],
    "flush_offline_queue": [],
    "scan_directory": ["dir_path"],
    "sign_chain_hash": ["chain_hash", "secret_key"],
    "verify_chain_hash": ["chain_hash", "signature", "secret_key"],
    "get_statutory_mappings": ["rule_id"],
    "version": [],
}


def zelvar_command() -> list[str]:
    """The console script installed beside the interpreter, else `-m zelvar`."""
    script = Path(sys.executable).parent / "zelvar"
    return [str(script)] if script.exists() else [sys.executable, "-m", "zelvar"]


def run_zelvar(*args: str, cwd: Path | str | None = None, stdin: bytes | None = None,
               env: dict[str, str] | None = None) -> subprocess.CompletedProcess[str]:
    full_env = {k: v for k, v in os.environ.items() if k not in ("NO_COLOR", "GITHUB_ACTIONS")}
    full_env.update(env or {})
    stdin_kwargs: dict[str, Any] = ({"input": stdin} if stdin is not None
                                    else {"stdin": subprocess.DEVNULL})
    proc = subprocess.run([*zelvar_command(), *args], cwd=cwd, capture_output=True,
                          env=full_env, timeout=120, **stdin_kwargs)
    # Decode here so that a test sees text, whatever the bytes were.
    return subprocess.CompletedProcess(proc.args, proc.returncode,
                                       proc.stdout.decode("utf-8", "replace"),
                                       proc.stderr.decode("utf-8", "replace"))


def assert_clean_failure(proc: subprocess.CompletedProcess[str], *needles: str) -> None:
    """Exit status 2, a one-line message naming the problem, no traceback."""
    assert proc.returncode == 2, (proc.stdout, proc.stderr)
    assert "Traceback" not in proc.stderr
    for needle in needles:
        assert needle in proc.stderr


def engine_in(directory: Path) -> zelvar_core.ZelvarEngine:
    """An engine constructed with `directory` as the current directory."""
    here = os.getcwd()
    os.chdir(directory)
    try:
        return zelvar_core.ZelvarEngine()
    finally:
        os.chdir(here)


def git(cwd: Path, *args: str) -> None:
    """A git command in `cwd`, as a fixed author, failing the test on error."""
    subprocess.run(["git", *args], cwd=cwd, check=True, capture_output=True,
                   env={**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t",
                        "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t"})
