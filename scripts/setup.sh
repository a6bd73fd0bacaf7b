#!/usr/bin/env bash
# Installs everything the project needs on a fresh machine, then builds and
# installs the extension into the project's virtual environment.
#   scripts/setup.sh            normal build into .venv
#   scripts/setup.sh --sanitize AddressSanitizer + UBSan build into .venv-asan
#   scripts/setup.sh --system   only the system packages (scripts/wheel.sh)
# Idempotent: quick when everything is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
[ "${1:-}" = "--sanitize" ] && sanitize=1

. scripts/lib/apt.sh
# The compiler, build tools and system libraries the extension links
# against, and Python's headers and venv module.
apt_ensure g++ cmake pkg-config python3-dev python3-venv \
  libvectorscan-dev libyaml-dev libssl-dev libtbb-dev libsimdjson-dev libsodium-dev libre2-dev liburing-dev
[ "${1:-}" = "--system" ] && exit 0
# The PostgreSQL server that the hub tests start in a temporary folder of
# their own (only the tests need it, not the build).
apt_ensure postgresql

venv=.venv
[ $sanitize -eq 1 ] && venv=.venv-asan
# Build and test tools, pinned loosely; reinstalled only when the list changes.
. scripts/lib/venv.sh
venv_ensure "$venv" requirements-test.txt

export ZELVAR_TEST_HOOKS=ON
export ZELVAR_WERROR=ON  # our own build: a warning is an error
if [ $sanitize -eq 1 ]; then
  export ZELVAR_SANITIZE=ON
  build_type=RelWithDebInfo  # optimised: the sanitizer suite reads gigabytes
else
  build_type=Release
fi
# No build isolation: the venv already holds the build backend, and the
# build folder is reused so that rebuilds are incremental.
"$venv/bin/python" -m pip install -q --no-build-isolation \
  -C cmake.build-type=$build_type \
  -C build-dir="build/{wheel_tag}-$build_type-hooks" .
