"""compute_risk for inputs the audits never produce (high, medium and low
counts): compiled against the core source and run as a small program."""
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

PROGRAM = r"""
#include <cstdio>
#include <cstdlib>
#include "audit/risk.h"
int main(int argc, char** argv) {
  for (int i = 1; i + 3 < argc; i += 4) {
    auto r = zelvar::compute_risk(std::strtoull(argv[i], nullptr, 10),
                                  std::strtoull(argv[i + 1], nullptr, 10),
                                  std::strtoull(argv[i + 2], nullptr, 10),
                                  std::strtoull(argv[i + 3], nullptr, 10));
    std::printf("%.17g %.*s\n", r.risk_score, (int)r.risk_level.size(), r.risk_level.data());
  }
}
"""

CASES = [
    ((0, 0, 0, 0), 0.0, "LOW"),
    ((1, 0, 0, 0), 3.3, "CRITICAL"),
    ((2, 0, 0, 0), 5.5, "CRITICAL"),
    ((3, 0, 0, 0), 7.0, "CRITICAL"),
    ((4, 0, 0, 0), 8.0, "CRITICAL"),
    ((5, 0, 0, 0), 8.6, "CRITICAL"),
    ((0, 1, 0, 0), 1.5, "HIGH"),
    ((0, 0, 1, 0), 0.6, "MEDIUM"),
    ((0, 0, 0, 1), 0.1, "LOW"),
    ((0, 2, 0, 0), 2.7, "HIGH"),
    ((0, 0, 4, 0), 2.1, "MEDIUM"),
    ((0, 0, 0, 12), 0.9, "LOW"),
    # The level follows the raw score once it is high enough on its own.
    ((0, 0, 0, 100), 5.5, "HIGH"),
    ((0, 0, 0, 500), 9.8, "CRITICAL"),
    ((0, 0, 0, 30), 2.1, "MEDIUM"),
    # Saturation: never above 10.
    ((1000, 0, 0, 0), 10.0, "CRITICAL"),
    ((2**64 - 1, 2**64 - 1, 2**64 - 1, 2**64 - 1), 10.0, "CRITICAL"),
]


@pytest.fixture(scope="module")
def risk_program(tmp_path_factory):
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        pytest.skip("no C++ compiler")
    d = tmp_path_factory.mktemp("risk")
    (d / "main.cpp").write_text(PROGRAM)
    exe = d / "risk"
    subprocess.run([cxx, "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", f"-I{ROOT / 'src'}",
                    str(d / "main.cpp"), str(ROOT / "src/audit/risk.cpp"), "-o", str(exe)],
                   check=True)
    return exe


def test_compute_risk_table(risk_program):
    args = [str(v) for counts, _, _ in CASES for v in counts]
    out = subprocess.run([str(risk_program), *args], check=True, capture_output=True,
                         text=True).stdout.splitlines()
    got = [(float(line.split()[0]), line.split()[1]) for line in out]
    assert got == [(score, level) for _, score, level in CASES]
