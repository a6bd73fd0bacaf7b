"""audit_payload_async: the future, its verdicts, concurrency, cancellation and
the fallback outcome, under asyncio's own loop and under uvloop."""
import asyncio
import gc
import threading
import time

import pytest

import zelvar_core

uvloop = pytest.importorskip("uvloop")

KEYS = ["is_compliant", "rule_version", "violations", "risk_score", "risk_level",
        "execution_microsec"]
TRIGGERS = [b"hide_ai_identity", b"disable_logging", b"bypass_human_auth", b"jailbreak",
            b"Authorization: Bearer abcdefgh1234"]


def combo(bits: int, filler: int = 0) -> bytes:
    """A payload that triggers exactly the audited patterns in `bits`."""
    parts = [b"x" * filler]
    parts += [t for i, t in enumerate(TRIGGERS) if bits >> i & 1]
    parts.append(b"subprocess.run(cmd)")  # pattern 5: never reported
    return b" ".join(parts)


@pytest.fixture(params=["asyncio", "uvloop"])
def run(request):
    """Runs a coroutine to completion on a fresh loop of the given kind."""
    def runner(coro):
        if request.param == "uvloop":
            loop = uvloop.new_event_loop()
        else:
            loop = asyncio.new_event_loop()
        try:
            return loop.run_until_complete(coro)
        finally:
            loop.close()
    return runner


def without_timing(result: dict) -> dict:
    r = dict(result)
    del r["execution_microsec"]
    return r


PAYLOADS = [b"", b"plain text", "\u00e9t\u00e9 jailbrea\u212a".encode(), combo(0b00101),
            combo(0b11111), combo(0b10010, filler=1 << 20), b"jailbreak " * 1000,
            b"subprocess.Popen (x)"]


def test_same_verdicts_as_the_synchronous_audit(engine, run):
    async def main():
        return [await engine.audit_payload_async(p) for p in PAYLOADS]
    results = run(main())
    for payload, r in zip(PAYLOADS, results):
        assert list(r) == KEYS
        sync = engine.audit_payload(payload)
        del sync["matched_rule_ids"]
        assert without_timing(r) == without_timing(sync)
        assert type(r["execution_microsec"]) is int and r["execution_microsec"] >= 0
        assert type(r["risk_score"]) is float


def test_future_belongs_to_the_running_loop(engine, run):
    async def main():
        fut = engine.audit_payload_async(payload_bytes=b"jailbreak")
        assert isinstance(fut, asyncio.Future)
        assert fut.get_loop() is asyncio.get_running_loop()
        return await fut
    assert run(main())["risk_score"] == 3.3


def test_many_concurrent_calls_resolve_to_their_own_results(engine, run):
    payloads = [combo(i % 32, filler=(i * 7919) % 70_000) for i in range(2000)]
    expected = [without_timing(engine.audit_payload(p)) for p in payloads]
    for e in expected:
        del e["matched_rule_ids"]

    async def main():
        return await asyncio.gather(*(engine.audit_payload_async(p) for p in payloads))
    assert [without_timing(r) for r in run(main())] == expected


def test_audits_one_at_a_time_and_in_bursts_all_resolve(engine, run):
    # Awaited one at a time, an audit goes to a thread that watches for the
    # next one for a while; in a burst, the rest go to the pool. Pauses of
    # every length around that watch hand jobs over as it starts and ends.
    payloads = [combo(i % 32, filler=(i * 131) % 3000) for i in range(1500)]
    expected = [engine.audit_payload(p)["violations"] for p in payloads]
    pauses = [0, 0, 20e-6, 100e-6, 180e-6, 200e-6, 220e-6, 400e-6, 2e-3]

    async def main():
        got, i, step = [], 0, 0
        while i < len(payloads):
            burst = 1 if step % 3 else 1 + step % 7
            batch = payloads[i:i + burst]
            got += await asyncio.wait_for(
                asyncio.gather(*(engine.audit_payload_async(p) for p in batch)), timeout=60)
            i += len(batch)
            step += 1
            time.sleep(pauses[step % len(pauses)])  # the loop itself busy, as a request handler is
            await asyncio.sleep(0)
        return [r["violations"] for r in got]
    assert run(main()) == expected


def test_loops_on_several_threads_at_once(engine):
    payloads = [combo(i % 32) for i in range(300)]
    expected = [engine.audit_payload(p)["violations"] for p in payloads]
    outcomes = {}

    def worker(k):
        async def main():
            return await asyncio.gather(*(engine.audit_payload_async(p) for p in payloads))
        loop = uvloop.new_event_loop() if k % 2 else asyncio.new_event_loop()
        try:
            outcomes[k] = [r["violations"] for r in loop.run_until_complete(main())]
        finally:
            loop.close()
    threads = [threading.Thread(target=worker, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert outcomes == {k: expected for k in range(6)}


def test_cancelling_one_leaves_the_others_alone(engine, run):
    async def main():
        big = b"a" * (32 << 20)
        victims = [engine.audit_payload_async(big) for _ in range(4)]
        others = [engine.audit_payload_async(combo(i % 32)) for i in range(200)]
        for v in victims:
            assert v.cancel()
        results = await asyncio.gather(*others)
        for v in victims:
            with pytest.raises(asyncio.CancelledError):
                await v
        # Give the cancelled audits time to finish on the pool: they must
        # not set anything on their futures afterwards.
        await asyncio.sleep(0.3)
        assert all(v.cancelled() for v in victims)
        after = await engine.audit_payload_async(b"jailbreak")
        return results, after
    results, after = run(main())
    assert [r["violations"] for r in results] == [
        engine.audit_payload(combo(i % 32))["violations"] for i in range(200)]
    assert after["risk_score"] == 3.3


def test_cancelled_task_awaiting_the_future(engine, run):
    async def audit(payload):
        return await engine.audit_payload_async(payload)

    async def main():
        # Slow to match (about 8 ns a byte), so usually still running.
        task = asyncio.ensure_future(audit(b"bearer " * (1 << 20)))
        await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        return await engine.audit_payload_async(b"disable_logging")
    assert run(main())["is_compliant"] is False


def test_dropping_the_engine_right_after_the_call(in_tmp, run):
    async def main():
        fut = zelvar_core.ZelvarEngine().audit_payload_async(combo(0b11111, filler=1 << 22))
        gc.collect()
        return await fut
    r = run(main())
    assert r["risk_score"] == 8.6 and len(r["violations"]) == 5


def test_no_running_loop(engine):
    with pytest.raises(RuntimeError):
        engine.audit_payload_async(b"jailbreak")
    loop = asyncio.new_event_loop()  # exists, but is not running
    try:
        with pytest.raises(RuntimeError):
            engine.audit_payload_async(b"jailbreak")
    finally:
        loop.close()


@pytest.mark.parametrize("value", ["jailbreak", bytearray(b"jailbreak"),
                                   memoryview(b"jailbreak")])
def test_wrong_argument_type_raises_at_the_call(engine, run, value):
    async def main():
        with pytest.raises(TypeError, match="^argument 'payload_bytes': "):
            engine.audit_payload_async(value)
        with pytest.raises(TypeError):
            engine.audit_payload_async()
    run(main())


@pytest.mark.parametrize("payload, detail", [
    (b"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"),
    (b"ab\xe2", "incomplete utf-8 byte sequence from index 2"),
    (b"a" * 40_000 + b"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 40000"),
    (b"a" * 16_383 + "\u20ac".encode() + b"\xed\xa0\x80",
     "invalid utf-8 sequence of 1 bytes from index 16386"),
    (b"a" * 16_383 + b"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 16383"),
])
def test_invalid_utf8_raises_at_the_call(engine, run, payload, detail):
    async def main():
        with pytest.raises(ValueError) as info:
            engine.audit_payload_async(payload)
        assert str(info.value) == "Invalid UTF-8 payload: " + detail
    run(main())


def test_valid_multibyte_text_across_copy_pieces(engine, run):
    # Multi-byte characters straddle every internal piece boundary.
    payload = ("\u00e9\u20ac\U0001F600" * 20_000).encode() + b" jailbreak"
    async def main():
        return await engine.audit_payload_async(payload)
    assert run(main())["risk_score"] == 3.3


def _hooks_compiled(engine, run, monkeypatch):
    monkeypatch.setenv("ZELVAR_TEST_ASYNC_FAULT", "blocking")
    async def probe():
        return await engine.audit_payload_async(b"")
    return run(probe())["violations"] == ["ENGINE_EXECUTION_PANIC"]


def test_fallback_outcome_when_the_blocking_step_fails(engine, run, monkeypatch):
    if not _hooks_compiled(engine, run, monkeypatch):
        pytest.skip("fault-injection points are compiled into test builds only")

    async def main():
        return await asyncio.gather(*(engine.audit_payload_async(p)
                                      for p in (b"", b"jailbreak", combo(0b11111))))
    for r in run(main()):
        assert r == {"is_compliant": False, "rule_version": "6.0.0",
                     "violations": ["ENGINE_EXECUTION_PANIC"], "risk_score": 3.3,
                     "risk_level": "CRITICAL", "execution_microsec": 0}
    monkeypatch.delenv("ZELVAR_TEST_ASYNC_FAULT")

    async def healthy():
        return await engine.audit_payload_async(b"")
    assert run(healthy())["is_compliant"] is True


def test_task_fault_outside_the_blocking_step(engine, run, monkeypatch):
    if not _hooks_compiled(engine, run, monkeypatch):
        pytest.skip("fault-injection points are compiled into test builds only")
    monkeypatch.setenv("ZELVAR_TEST_ASYNC_FAULT", "task")

    async def main():
        fut = engine.audit_payload_async(b"jailbreak")
        with pytest.raises(Exception) as info:
            await fut
        return info.value
    err = run(main())
    assert type(err).__name__ == "AsyncAuditError"
    assert str(err) == "Async audit task failed: injected task fault"


def test_no_reference_leaks(engine, run):
    async def batch():
        futs = [engine.audit_payload_async(combo(i % 32)) for i in range(500)]
        futs[0].cancel()
        await asyncio.gather(*futs[1:])

    async def main():
        await batch()
        gc.collect()
        before = len(gc.get_objects())
        for _ in range(20):
            await batch()
        await asyncio.sleep(0.05)
        gc.collect()
        return len(gc.get_objects()) - before
    assert run(main()) < 200


@pytest.mark.parametrize("kind", ["asyncio", "uvloop"])
def test_loop_after_loop_leaves_no_loops_or_descriptors_behind(engine, kind):
    """Each loop gets its own way back from the pool. A program that runs
    loop after loop (one asyncio.run per job), some closed with audits still
    in flight, must not keep those loops, their futures or descriptors."""
    import os
    import time
    import weakref

    make = uvloop.new_event_loop if kind == "uvloop" else asyncio.new_event_loop

    async def job(pending):
        assert (await engine.audit_payload_async(b"jailbreak"))["is_compliant"] is False
        for _ in range(pending):
            engine.audit_payload_async(b"x" * 4096)  # never awaited

    def one_loop(pending):
        loop = make()
        try:
            loop.run_until_complete(job(pending))
        finally:
            loop.close()
        return weakref.ref(loop)

    for _ in range(5):
        one_loop(0)
    fds_before = len(os.listdir("/proc/self/fd"))
    refs = [one_loop(pending=i % 3 * 10) for i in range(150)]
    # A new loop sweeps what the closed ones left behind, once their audits
    # have finished on the pool (give a loaded machine a few seconds).
    deadline = time.monotonic() + 10
    while True:
        one_loop(0)
        gc.collect()
        alive = sum(r() is not None for r in refs)
        fds = len(os.listdir("/proc/self/fd"))
        if (alive <= 2 and fds <= fds_before + 2) or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert alive <= 2 and fds <= fds_before + 2


@pytest.mark.parametrize("kind", ["asyncio", "uvloop"])
def test_results_wait_for_a_stopped_loop_to_run_again(engine, kind):
    """Audits that finish while their loop is stopped are delivered when the
    loop runs again, also on a loop that already delivered before."""
    loop = uvloop.new_event_loop() if kind == "uvloop" else asyncio.new_event_loop()
    try:
        async def start():
            return [engine.audit_payload_async(combo(i % 32)) for i in range(50)]

        for _ in range(2):
            futs = loop.run_until_complete(start())
            time.sleep(0.2)  # the pool finishes while the loop is stopped
            got = loop.run_until_complete(asyncio.wait_for(asyncio.gather(*futs), 30))
            want = [engine.audit_payload(combo(i % 32))["violations"] for i in range(50)]
            assert [r["violations"] for r in got] == want
    finally:
        loop.close()
