#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build/fuzz and
# runs each for a while.
#   scripts/fuzz.sh                    every target, 60 seconds each
#   scripts/fuzz.sh SECONDS [TARGET...] the named targets (e.g. yaml_fuzz)
# Seeds come from fuzz/corpus/<name>/ (target name without "_fuzz"); new
# inputs go to fuzz/corpus-work/<name>/, crashes to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift

# clang and its runtime libraries (libFuzzer, ASan), installed only when missing.
have_fuzzer_runtime() {
  command -v clang++ >/dev/null && [ -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]
}
if ! have_fuzzer_runtime; then
  sudo_cmd=""; [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq clang >/dev/null
  # The runtime package is versioned like the compiler (libclang-rt-14-dev).
  major=$(clang++ -dumpversion | cut -d. -f1)
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "libclang-rt-$major-dev" >/dev/null
fi

# The whole core is instrumented (coverage and sanitizers), not only the
# target's own file.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DZELVAR_SANITIZE=ON -DZELVAR_FUZZ=ON >/dev/null
cmake --build build/fuzz -j"$(nproc)"

if [ $# -eq 0 ]; then
  set -- $(ls fuzz/*_fuzz.cpp | sed 's#fuzz/##; s#\.cpp$##')
fi
mkdir -p build/fuzz/artifacts
# The targets run side by side, one core each; each writes its own log.
pids=()
for target in "$@"; do
  name=${target%_fuzz}
  seeds=fuzz/corpus/$name
  work=fuzz/corpus-work/$name
  mkdir -p "$seeds" "$work"
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  echo "== $target for ${seconds}s (log: build/fuzz/$target.log)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/$target" "$work" "$seeds" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$target"- \
      > "build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  target=${@:$((i + 1)):1}
  if wait "${pids[$i]}"; then result=clean; else result="FAILED"; status=1; fi
  runs=$(grep -E '^stat::number_of_executed_units' "build/fuzz/$target.log" | awk '{print $2}')
  echo "$target: $result, ${runs:-?} executions"
done
exit $status
