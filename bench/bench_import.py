"""What loading the extensions costs, as linked now against as linked before.

Ours: the source build of .venv (libyaml, libsodium and libcrypto linked in
statically, symbols hidden) and the release wheel from scripts/wheel.sh,
installed into a fresh venv (Vectorscan, oneTBB and simdjson vendored beside
it). Peer: the same sources linked against all six system libraries as shared
objects (ZELVAR_STATIC_DEPS=OFF), built here into bench/data. Each figure is
the median of alternating runs in fresh processes; the import is timed inside
the process, and for the two fresh venvs the whole process
(`python -c "import ..."`) beside it."""
from __future__ import annotations

import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(__file__))
from harness import Table, fmt_time  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
DATA = REPO / "bench" / "data" / "import"
RUNS = 31
TIMED_IMPORT = ("import sys, time\n"
                "t0 = time.perf_counter(); __import__(sys.argv[1]); "
                "print(time.perf_counter() - t0)")


def build_env(name: str, wheel: Path) -> Path:
    """A fresh venv holding `wheel`, rebuilt whenever the wheel changes."""
    env_dir = DATA / name
    stamp = env_dir / "installed-from"
    if stamp.is_file() and stamp.read_text() == f"{wheel} {wheel.stat().st_mtime_ns}":
        return env_dir
    subprocess.run([sys.executable, "-m", "venv", "--clear", "--without-pip", str(env_dir)],
                   check=True)
    subprocess.run([sys.executable, "-m", "pip", "--python", str(env_dir / "bin" / "python"),
                    "install", "-q", "--no-index", "--no-deps", str(wheel)], check=True)
    stamp.write_text(f"{wheel} {wheel.stat().st_mtime_ns}")
    return env_dir


def shared_wheel() -> Path:
    """The peer: a release wheel whose libraries are all shared system ones."""
    out = DATA / "shared-wheel"
    env = dict(os.environ, ZELVAR_TEST_HOOKS="OFF", ZELVAR_SANITIZE="OFF")
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation",
                    "--no-deps", "-w", str(out), "-C", "cmake.define.ZELVAR_STATIC_DEPS=OFF",
                    "-C", "build-dir=build/{wheel_tag}-Release-shared-deps", str(REPO)],
                   check=True, env=env)
    return max(out.glob("*.whl"), key=lambda p: p.stat().st_mtime)


def release_wheel() -> Path:
    wheels = sorted((REPO / "dist").glob("*.whl"))
    if not wheels:
        print("no wheel in dist/: building it with scripts/wheel.sh", flush=True)
        subprocess.run([str(REPO / "scripts" / "wheel.sh")], check=True,
                       stdout=subprocess.DEVNULL)
        wheels = sorted((REPO / "dist").glob("*.whl"))
    return wheels[-1]


def one_run(python: Path, module: str) -> tuple[float, float]:
    """(import time inside the process, whole process time) of one fresh run."""
    import time
    t0 = time.perf_counter()
    out = subprocess.run([str(python), "-c", TIMED_IMPORT, module], cwd=DATA,
                         capture_output=True, text=True, check=True).stdout
    return float(out), time.perf_counter() - t0


def medians(pythons: dict[str, Path], module: str) -> dict[str, tuple[float, float]]:
    samples: dict[str, list[tuple[float, float]]] = {name: [] for name in pythons}
    for _ in range(RUNS):  # alternate, so that load on the machine hits all alike
        for name, python in pythons.items():
            samples[name].append(one_run(python, module))
    return {name: (statistics.median(s[0] for s in runs), statistics.median(s[1] for s in runs))
            for name, runs in samples.items()}


def main() -> None:
    DATA.mkdir(parents=True, exist_ok=True)
    pythons = {
        "source": Path(sys.executable),
        "wheel": build_env("venv-wheel", release_wheel()) / "bin" / "python",
        "shared": build_env("venv-shared", shared_wheel()) / "bin" / "python",
    }
    floor = statistics.median(one_run(pythons["shared"], "sys")[1] for _ in range(RUNS))
    for module in ("zelvar_core", "zelvar._native"):
        m = medians(pythons, module)
        table = Table(f"import {module}, median of {RUNS} fresh processes",
                      "all shared")
        table.row("source build: import", m["source"][0], m["shared"][0])
        table.row("wheel: import", m["wheel"][0], m["shared"][0])
        # Both fresh venvs; the development venv starts slower (more .pth files).
        table.row("wheel: whole process", m["wheel"][1], m["shared"][1])
    print(f"\ninterpreter alone (python -c 'import sys'): {fmt_time(floor)}")


if __name__ == "__main__":
    main()
