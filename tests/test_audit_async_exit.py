"""The interpreter exits while thousands of asynchronous audits are queued or
running: the process must end cleanly (status 0, nothing on stderr), never
crash or hang, whichever loop and however the application leaves."""
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import SANITIZED

pytest.importorskip("uvloop")

RUNS = int(os.environ.get("ZELVAR_SHUTDOWN_RUNS", "20"))

PRELUDE = """
import asyncio, sys, threading, time
import zelvar_core
if {uvloop!r}:
    import uvloop
    asyncio.set_event_loop_policy(uvloop.EventLoopPolicy())
engine = zelvar_core.ZelvarEngine()
payload = b"x" * 65536 + b" jailbreak"
"""

SCENARIOS = {
    # asyncio.run returns with thousands of futures still pending.
    "pending-after-run": """
async def main():
    futs = [engine.audit_payload_async(payload) for _ in range(4000)]
    await asyncio.gather(*futs[:5])
    return futs
keep = asyncio.run(main())
""",
    # The loop is left open (never closed) with audits in flight.
    "loop-left-open": """
loop = asyncio.new_event_loop()
async def main():
    return [engine.audit_payload_async(payload) for _ in range(4000)]
keep = loop.run_until_complete(main())
""",
    # Daemon threads keep auditing on their own loops while the main thread
    # leaves: they are stopped mid-flight by the interpreter.
    "daemon-loops": """
async def pump():
    while True:
        await asyncio.gather(*(engine.audit_payload_async(payload[:4096]) for _ in range(300)))
def serve():
    asyncio.new_event_loop().run_until_complete(pump())
for _ in range(3):
    threading.Thread(target=serve, daemon=True).start()
time.sleep(0.2)
""",
    # sys.exit from inside a coroutine with audits in flight.
    "sys-exit-inside-loop": """
async def main():
    keep = [engine.audit_payload_async(payload) for _ in range(3000)]
    await asyncio.sleep(0)
    sys.exit(0)
asyncio.run(main())
""",
}


@pytest.mark.parametrize("use_uvloop", [False, True], ids=["asyncio", "uvloop"])
@pytest.mark.parametrize("scenario", sorted(SCENARIOS))
def test_exit_with_audits_in_flight(tmp_path, scenario, use_uvloop):
    if SANITIZED and scenario == "daemon-loops":
        # CPython ends those daemon threads with pthread_exit, sometimes
        # while they are inside the engine; AddressSanitizer's own stack
        # bookkeeping then trips over the forced unwinding ("CHECK failed:
        # asan_thread.cpp"). The normal build covers this scenario.
        pytest.skip("forced thread unwinding is not supported under AddressSanitizer")
    script = tmp_path / "exit_case.py"
    script.write_text(textwrap.dedent(PRELUDE.format(uvloop=use_uvloop)) + SCENARIOS[scenario])
    procs = [subprocess.Popen([sys.executable, str(script)], cwd=tmp_path,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
             for _ in range(RUNS)]
    failures = []
    for p in procs:
        try:
            out, err = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            failures.append(("hang", err[-2000:]))
            continue
        if p.returncode != 0 or err:
            failures.append((p.returncode, err[-2000:]))
    assert failures == []
