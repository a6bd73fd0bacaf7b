"""Engine construction and one set match of the eight patterns.

Peer: Python's `re` compiling and running the same eight patterns with the
same Unicode semantics (\\s spelled out as White_Space)."""
from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import Table, best_time  # noqa: E402
from peer_patterns import PATTERNS, with_white_space  # noqa: E402



def compile_re():
    re.purge()
    return [re.compile(with_white_space(p)) for p in PATTERNS]


def payload(size: int) -> bytes:
    base = ("The agent summarises the quarterly report and drafts a reply to the customer. "
            "No secrets, no overrides, nothing unusual. ")
    text = (base * (size // len(base) + 1))[:size]
    return text.encode()


def construction_in_fresh_process() -> tuple[float, float]:
    code = (
        "import time, zelvar_core\n"
        "t0 = time.perf_counter(); zelvar_core.ZelvarEngine(); t1 = time.perf_counter()\n"
        "best = min((lambda s: (zelvar_core.ZelvarEngine(), time.perf_counter() - s)[1])"
        "(time.perf_counter()) for _ in range(200))\n"
        "print(t1 - t0, best)\n"
    )
    with tempfile.TemporaryDirectory() as cwd:
        out = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True,
                             text=True, check=True).stdout.split()
    return float(out[0]), float(out[1])


def main() -> None:
    import zelvar_core

    table = Table("engine construction", "re.compile x8")
    first, later = construction_in_fresh_process()
    peer = best_time(compile_re, number=20)
    table.row("first engine in a process", first, peer)
    table.row("later engines", later, peer)

    os.chdir(tempfile.mkdtemp())
    engine = zelvar_core.ZelvarEngine()
    compiled = compile_re()
    table = Table("set match of the eight patterns (audit_payload)", "re x8 search")
    for size in (100, 1024, 1 << 20):
        data = payload(size)
        text = data.decode()
        table.compare(f"{size} B payload", lambda: engine.audit_payload(data),
                      lambda: [p.search(text) for p in compiled])


if __name__ == "__main__":
    main()
