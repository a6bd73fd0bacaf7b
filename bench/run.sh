#!/usr/bin/env bash
# Runs the benchmarks side by side with their peers and prints the ratios.
#   bench/run.sh            every benchmark
#   bench/run.sh NAME ...   only bench/bench_NAME.py
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Peers that come from Debian rather than PyPI.
if ! command -v rg >/dev/null; then
  sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get install -y -qq ripgrep >/dev/null
fi
if [ $# -eq 0 ]; then
  set -- $(ls bench/bench_*.py | sed 's#bench/bench_##; s#\.py$##')
fi
for name in "$@"; do
  .venv/bin/python "bench/bench_$name.py"
done
