"""Helpers for the command-line tests: run the installed `zelvar` script and
skip a test whose engine method this build does not implement yet."""

from __future__ import annotations

import asyncio
import functools
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Any, Callable

import pytest

import zelvar_core

REPO = Path(__file__).resolve().parent.parent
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
    full_env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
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


_PROBES: dict[str, Callable[[zelvar_core.ZelvarEngine], Any]] = {
    "scan_directory_detailed": lambda e: e.scan_directory_detailed(""),
    "scan_directory": lambda e: e.scan_directory(""),
    "audit_payload": lambda e: e.audit_payload(b""),
    "audit_payload_async": lambda e: asyncio.run(_await_audit(e)),
    "load_rules_from_dir": lambda e: e.load_rules_from_dir(""),
    "generate_healing_payload": lambda e: e.generate_healing_payload("", "", "", ""),
    "get_statutory_mappings": lambda e: e.get_statutory_mappings(""),
    "generate_keypair": lambda e: e.generate_keypair(),
    "sign_ed25519": lambda e: e.sign_ed25519("", ""),
    "verify_ed25519": lambda e: e.verify_ed25519("", "", ""),
    "sign_chain_hash": lambda e: e.sign_chain_hash("", ""),
    "verify_chain_hash": lambda e: e.verify_chain_hash("", "", ""),
    "queue_dac_block": lambda e: e.queue_dac_block("", "", "", ""),
    "get_pending_ledger_count": lambda e: e.get_pending_ledger_count(),
    "flush_offline_queue": lambda e: e.flush_offline_queue(),
}


async def _await_audit(engine: zelvar_core.ZelvarEngine) -> Any:
    return await engine.audit_payload_async(b"")


@functools.cache
def _implemented(method: str) -> bool:
    here = os.getcwd()
    scratch = tempfile.mkdtemp(prefix="zelvar-probe-")
    try:
        os.chdir(scratch)
        _PROBES[method](zelvar_core.ZelvarEngine())
        return True
    except NotImplementedError:
        return False
    finally:
        os.chdir(here)
        shutil.rmtree(scratch, ignore_errors=True)


def require(*methods: str) -> None:
    """Skip the calling test while one of the engine methods it drives is not
    implemented in this build."""
    missing = [m for m in methods if not _implemented(m)]
    if missing:
        pytest.skip(f"engine method not implemented in this build: {', '.join(missing)}")


def engine_in(directory: Path) -> zelvar_core.ZelvarEngine:
    """An engine constructed with `directory` as the current directory."""
    here = os.getcwd()
    os.chdir(directory)
    try:
        return zelvar_core.ZelvarEngine()
    finally:
        os.chdir(here)
