"""Repeated governance calls must not leak: a reference kept by mistake at the
boundary would grow the process by a dict or a string per call."""
import os

import pytest

from conftest import SANITIZED


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps freed memory in quarantine")
def test_repeated_calls_keep_memory_flat(engine, in_tmp):
    gov = in_tmp / "gov"
    gov.mkdir()
    (gov / "r.zelvar").write_text("namespace: n\nversion: v\nrules:\n"
                                  + "".join(f"  - {{id: R-{i}, name: n, severity: s}}\n" for i in range(20)))

    def calls(n):
        for _ in range(n):
            engine.generate_healing_payload("AGT-001", "name", "HIGH", "EU-ART14")
            engine.get_statutory_mappings("AGT-001")
            engine.get_statutory_mappings("none")
        for _ in range(n // 50):
            engine.load_rules_from_dir(str(gov))

    calls(5_000)  # warm up allocator pools
    before = resident_bytes()
    calls(100_000)
    # A leaked result would cost well over 100 MB here.
    assert resident_bytes() - before < 16 << 20
