"""Where ZelvarEngine.audit_payload spends its instructions, stage by stage,
counted by callgrind: repeatable on a loaded machine, where wall times of a
microsecond call are not.

  .venv/bin/python bench/audit_profile.py [OLDER_BUILD.so ...]

Needs valgrind and an extension with its symbols: the build folder's
zelvar_core.abi3.so (the installed copy is stripped), and optionally older
builds', profiled beside it. For each payload size it prints the
instructions per call of each stage inside the method, then the whole call
as Python sees it (call, method, freeing the result) next to the hyperscan
bindings doing the same job (bench_audit.hs_audit), as a ratio.
"""
from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CALLS = 20_000
WARM = 1_000
SIZES = (("100 B", 100), ("1 KB", 1024))

# Stage -> the functions whose inclusive counts make it (added), and those
# taken out of it (subtracted). Names are matched as substrings of
# callgrind_annotate's function column.
METHOD = "zelvar::py::audit_payload("
RESULT = "zelvar::py::audit_result_dict("
STAGES: list[tuple[str, tuple[str, ...], tuple[str, ...]]] = [
    ("call guard and arguments (self check, match_args, as_bytes)", (METHOD,),
     ("zelvar::audit_payload_bytes(", RESULT)),
    ("UTF-8 check", ("zelvar::validate_payload_utf8(",), ()),
    ("Vectorscan scan (hs_scan)", ("hs_scan",), ()),
    ("scratch lookup and match callback", ("zelvar::DetectionPatternSet::match(",), ("hs_scan",)),
    ("verdict mapping and clock", ("zelvar::audit_payload_bytes(",),
     ("zelvar::validate_payload_utf8(", "zelvar::DetectionPatternSet::match(")),
    ("risk score", ("zelvar::compute_risk(",), ()),
    ("result dict (keys, values, lists)", (RESULT,), ("zelvar::compute_risk(",)),
]


def drive(args: list[str]) -> None:
    """The child process: audits one payload `calls` times with a given build."""
    size, calls, build = int(args[0]), int(args[1]), args[2]
    if build != "hyperscan":
        sys.path.insert(0, os.path.dirname(build))  # its zelvar_core before the installed one
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    os.chdir(tempfile.mkdtemp())
    import zelvar_core
    from bench_audit import hs_audit, typical_payload

    if build != "hyperscan" and Path(zelvar_core.__file__).resolve() != Path(build).resolve():
        raise SystemExit(f"audit_profile: loaded {zelvar_core.__file__}, not {build}")
    payload = typical_payload(size)
    audit = hs_audit if build == "hyperscan" else zelvar_core.ZelvarEngine().audit_payload
    for _ in range(WARM + calls):
        audit(payload)


def callgrind(size: int, calls: int, build: str, *extra: str) -> tuple[int, str]:
    """Total instructions of a child run, and its per-function report."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "cg.out")
        # A fixed hash seed: the dictionaries' probing, and so their counts,
        # then repeat from run to run.
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *extra,
                              sys.executable, __file__, "--drive", str(size), str(calls), build],
                             capture_output=True, text=True, env={**os.environ, "PYTHONHASHSEED": "0"})
        if run.returncode != 0:
            raise SystemExit(f"callgrind failed:\n{run.stderr[-2000:]}")
        total = int(re.search(r"Collected : (\d+)", run.stderr).group(1))
        report = subprocess.run(["callgrind_annotate", "--inclusive=yes", out],
                                capture_output=True, text=True).stdout
    return total, report


def inclusive(report: str) -> dict[str, int]:
    counts: dict[str, int] = {}
    for line in report.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)$", line)
        if m and "'2" not in m.group(2):
            name = m.group(2).split(":", 1)[-1] if m.group(2).startswith("???:") else m.group(2)
            counts[name] = max(counts.get(name, 0), int(m.group(1).replace(",", "")))
    return counts


def count(counts: dict[str, int], pattern: str) -> int:
    return max((n for name, n in counts.items() if pattern in name), default=0)


def per_call(size: int, build: str) -> int:
    """Instructions of one whole call as Python sees it: a run of CALLS
    calls less a run of none."""
    return (callgrind(size, CALLS, build)[0] - callgrind(size, 0, build)[0]) // CALLS


def stages(size: int, build: str) -> tuple[dict[str, int], int]:
    _, report = callgrind(size, CALLS, build, "--collect-atstart=no", f"--toggle-collect={METHOD}*")
    counts = inclusive(report)
    calls = WARM + CALLS
    out = {name: (sum(count(counts, p) for p in plus) - sum(count(counts, p) for p in minus)) // calls
           for name, plus, minus in STAGES}
    if count(counts, RESULT) == 0:
        # A build that makes the dictionary inside the method itself: the
        # first stage holds it too.
        out[STAGES[-1][0]] = None
    return out, count(counts, METHOD) // calls


def main() -> None:
    if shutil.which("valgrind") is None:
        raise SystemExit("audit_profile: valgrind is not installed")
    ours = sorted(ROOT.glob("build/*/zelvar_core.abi3.so"))
    if not ours:
        raise SystemExit("audit_profile: no build/*/zelvar_core.abi3.so: run scripts/setup.sh")
    builds = [("this build", str(ours[-1]))]
    builds += [(f"older build {i}", path) for i, path in enumerate(sys.argv[1:], 1)]
    for label, size in SIZES:
        print(f"\n## audit_payload, typical {label} payload: instructions per call (callgrind)")
        rows = [stages(size, path) for _, path in builds]
        print(f"{'stage':<62}" + "".join(f"{name:>22}" for name, _ in builds))
        for stage, *_ in STAGES:
            cells = "".join(f"{'(in the first)':>22}" if r[stage] is None else
                            f"{r[stage]:>14} {100 * r[stage] / total:5.1f}%" for r, total in rows)
            print(f"{stage:<62}{cells}")
        print(f"{'inside the method':<62}" + "".join(f"{total:>22}" for _, total in rows))
        peer = per_call(size, "hyperscan")
        for name, path in builds:
            whole = per_call(size, path)
            print(f"whole call, {name}: {whole} against the hyperscan bindings' {peer}: "
                  f"peer/ours {peer / whole:.2f}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--drive":
        drive(sys.argv[2:])
    else:
        main()
