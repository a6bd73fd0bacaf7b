#!/usr/bin/env bash
# Installs everything the project needs on a fresh machine, then builds and
# installs the extension into the project's virtual environment.
#   scripts/setup.sh            normal build into .venv
#   scripts/setup.sh --sanitize AddressSanitizer + UBSan build into .venv-asan
# Idempotent: quick when everything is already in place.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
[ "${1:-}" = "--sanitize" ] && sanitize=1

# System libraries the extension links against, installed only when missing.
apt_packages=(g++ cmake pkg-config libvectorscan-dev libyaml-dev libssl-dev libtbb-dev libsimdjson-dev libsodium-dev libre2-dev)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

venv=.venv
[ $sanitize -eq 1 ] && venv=.venv-asan
if [ ! -x "$venv/bin/python" ]; then
  python3 -m venv "$venv"
fi
# Build and test tools, pinned loosely; reinstalled only when the list changes.
stamp="$venv/.requirements-stamp"
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  "$venv/bin/python" -m pip install -q --upgrade pip
  "$venv/bin/python" -m pip install -q -r requirements-dev.txt
  cp requirements-dev.txt "$stamp"
fi

export ZELVAR_TEST_HOOKS=ON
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
