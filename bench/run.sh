#!/usr/bin/env bash
# Runs the benchmarks side by side with their peers and prints the ratios.
#   bench/run.sh            every benchmark
#   bench/run.sh NAME ...   only bench/bench_NAME.py
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The peers: from PyPI, and from Debian.
stamp=.venv/.requirements-bench-stamp
if [ ! -f "$stamp" ] || ! cmp -s requirements-bench.txt "$stamp"; then
  .venv/bin/python -m pip install -q -r requirements-bench.txt
  cp requirements-bench.txt "$stamp"
fi
# semgrep pins many packages of its own: it gets a virtual environment apart.
if [ ! -x .venv-semgrep/bin/semgrep ]; then
  python3 -m venv .venv-semgrep
  .venv-semgrep/bin/python -m pip install -q semgrep
fi
. scripts/lib/apt.sh
apt_ensure ripgrep
if [ $# -eq 0 ]; then
  set -- $(ls bench/bench_*.py | sed 's#bench/bench_##; s#\.py$##')
fi
for name in "$@"; do
  .venv/bin/python "bench/bench_$name.py"
done
