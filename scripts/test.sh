#!/usr/bin/env bash
# Sets everything up and runs the whole test suite.
#   scripts/test.sh              the suite against the normal build
#   scripts/test.sh --sanitize   the suite under AddressSanitizer + UBSan
# Extra arguments after the optional flag go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."

# The HTML report's tests render pages in Debian's headless Chromium; only
# the test suite needs it, so it is installed here rather than by setup.sh.
source scripts/lib/apt.sh
apt_ensure chromium fonts-dejavu-core

if [ "${1:-}" = "--sanitize" ]; then
  shift
  scripts/setup.sh --sanitize
  asan=$(g++ -print-file-name=libasan.so)
  ubsan=$(g++ -print-file-name=libubsan.so)
  # CPython itself is not built with ASan: preload the runtime, and leave
  # leak checking to the dedicated soak test (the interpreter keeps objects
  # alive at exit on purpose).
  LD_PRELOAD="$asan:$ubsan" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ZELVAR_SANITIZED=1 \
    .venv-asan/bin/python -m pytest -q -p no:cacheprovider "$@"
else
  scripts/setup.sh
  .venv/bin/python -m pytest -q -p no:cacheprovider "$@"
fi
