#!/usr/bin/env bash
# Times the HMAC-SHA256 behind sign_hmac_signature against libsodium's and
# OpenSSL's (EVP_MAC fetched once), in C++, and prints the ratio
# other/ours (above 1: ours is faster).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench-native -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH_NATIVE=ON -DZELVAR_WERROR=ON >/dev/null
cmake --build build/bench-native -j"$(nproc)" --target hmac_native >/dev/null
build/bench-native/hmac_native
