"""Many threads and processes on the engines at once; fork; interpreter exit
with work in flight."""
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import zelvar_core
from conftest import SANITIZED


def exercise(engine, root, rounds):
    keys = engine.generate_keypair()
    for i in range(rounds):
        assert engine.audit_payload(b"jailbreak")["matched_rule_ids"] == ["SEC-001"]
        assert engine.version() == "6.0.0"
        assert len(engine.get_statutory_mappings("AGT-001")) == 3
        assert engine.generate_healing_payload("R", "n", "s", "x")["status"] == "BLOCKED_BY_ZELVAR"
        sig = engine.sign_ed25519(f"h{i}", keys["private_key_pem"])
        assert engine.verify_ed25519(f"h{i}", sig, keys["public_key_pem"])
        mac = engine.sign_chain_hash(f"h{i}", "k")
        assert engine.verify_chain_hash(f"h{i}", mac, "k")
        assert engine.scan_directory(str(root / "src"))["total_files_scanned"] == 2
        assert engine.scan_directory_detailed(str(root / "src"))["total_violations"] == 1
        assert engine.load_rules_from_dir(str(root / "gov"))["total_rules_loaded"] == 1
        engine.queue_dac_block(f"e{i}", "t", "h", "s")
        engine.get_pending_ledger_count()


@pytest.fixture
def tree(in_tmp):
    (in_tmp / "src").mkdir()
    (in_tmp / "src" / "a.py").write_text("os.system('x')\n")
    (in_tmp / "src" / "b.py").write_text("print(1)\n")
    (in_tmp / "gov").mkdir()
    (in_tmp / "gov" / "r.zelvar").write_text(
        "namespace: n\nversion: 1\nrules:\n  - {id: R-1, name: n, severity: low}\n")
    return in_tmp


@pytest.mark.parametrize("shared_engine", [True, False])
def test_threads_call_every_method(tree, shared_engine):
    shared = zelvar_core.ZelvarEngine()
    errors = []

    def worker():
        try:
            exercise(shared if shared_engine else zelvar_core.ZelvarEngine(), tree, 15)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    assert shared.flush_offline_queue() == 8 * 15


def run_python(code, cwd, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd,
                          capture_output=True, text=True, timeout=timeout)


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.skipif(SANITIZED, reason="GCC 12's AddressSanitizer allocator can be copied locked "
                    "into a forked child of a threaded process, which then hangs in malloc")
def test_fork_after_pools_exist(tree):
    code = """
        import asyncio, os, sys, zelvar_core
        e = zelvar_core.ZelvarEngine()
        e.scan_directory_detailed("src")
        async def audit(engine):
            return await engine.audit_payload_async(b"jailbreak")
        asyncio.run(audit(e))
        pid = os.fork()
        if pid == 0:
            try:
                c = zelvar_core.ZelvarEngine()
                assert c.audit_payload(b"jailbreak")["is_compliant"] is False
                assert c.scan_directory_detailed("src")["total_violations"] == 1
                r = asyncio.run(asyncio.wait_for(audit(c), 10))
                assert r["violations"][0].startswith("SEC_001")
            except BaseException as exc:
                print("child failed:", repr(exc), flush=True)
                os._exit(1)
            os._exit(0)
        _, status = os.waitpid(pid, 0)
        print("child status", os.waitstatus_to_exitcode(status))
        assert e.scan_directory_detailed("src")["total_violations"] == 1
    """
    out = run_python(code, tree)
    assert out.returncode == 0, out.stderr
    assert "child status 0" in out.stdout, out.stdout + out.stderr


SHUTDOWN_WITH_PENDING_AUDITS = """
    import asyncio, zelvar_core
    e = zelvar_core.ZelvarEngine()
    payload = b"jailbreak " * 6000

    async def main():
        futures = [e.audit_payload_async(payload) for _ in range(3000)]
        await asyncio.sleep(0)
        # Leave without awaiting: the loop closes with audits still queued.
        return len(futures)

    loop = asyncio.new_event_loop()
    loop.run_until_complete(main())
    # Keep a few running past the loop's end, then exit the interpreter.
    for _ in range(500):
        e.audit_payload_async  # attribute access only
"""

SHUTDOWN_WITH_SCAN_IN_THREAD = """
    import threading, zelvar_core
    e = zelvar_core.ZelvarEngine()
    def scan_forever():
        while True:
            e.scan_directory_detailed("src")
    threading.Thread(target=scan_forever, daemon=True).start()
    import time; time.sleep(0.05)
"""


@pytest.mark.parametrize("code", [SHUTDOWN_WITH_PENDING_AUDITS, SHUTDOWN_WITH_SCAN_IN_THREAD],
                         ids=["pending-audits", "scan-in-thread"])
def test_interpreter_exit_with_work_in_flight(tree, code):
    runs = int(os.environ.get("ZELVAR_SHUTDOWN_RUNS", "10"))
    for i in range(runs):
        out = run_python(code, tree, timeout=60)
        assert out.returncode == 0, (i, out.returncode, out.stderr)
        assert out.stderr == "", (i, out.stderr)
