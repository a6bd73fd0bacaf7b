#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) into build/fuzz and
# runs each for a while.
#   scripts/fuzz.sh                    every target, 60 seconds each
#   scripts/fuzz.sh SECONDS [TARGET...] the named targets (e.g. yaml_fuzz)
#   scripts/fuzz.sh --replay [TARGET...] each seed input once, no mutation (CI)
# Seeds come from fuzz/corpus/<name>/ (target name without "_fuzz"); new
# inputs go to fuzz/corpus-work/<name>/, crashes to build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

replay=0
seconds=60
if [ "${1:-}" = "--replay" ]; then
  replay=1
  shift
elif [ $# -gt 0 ]; then
  seconds=$1
  shift
fi

. scripts/lib/apt.sh
# clang and its runtime libraries (libFuzzer, ASan, UBSan), installed only
# when missing. clang itself says whether it can link a fuzzer: a tiny
# program linked with -fsanitize=fuzzer finds the runtime wherever this
# clang keeps it (its layout differs between versions and distributions).
have_fuzzer_runtime() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    > "$probe/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null
  local status=$?
  rm -rf "$probe"
  return $status
}
if ! have_fuzzer_runtime; then
  apt_ensure clang
  # The runtime package is versioned like the compiler (libclang-rt-14-dev).
  apt_ensure "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
  have_fuzzer_runtime || { echo "clang cannot link a libFuzzer target" >&2; exit 1; }
fi

# The whole core is instrumented (coverage and sanitizers), not only the
# target's own file.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DZELVAR_SANITIZE=ON -DZELVAR_FUZZ=ON -DZELVAR_WERROR=ON >/dev/null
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
  if [ $replay -eq 1 ]; then
    # -runs=0 executes the corpus it is given and stops.
    echo "== $target replaying $(ls "$seeds" | wc -l) seeds (log: build/fuzz/$target.log)"
    run=(-runs=0 "$seeds")
  else
    echo "== $target for ${seconds}s (log: build/fuzz/$target.log)"
    run=("$work" "$seeds" "${dict[@]}" -max_total_time="$seconds")
  fi
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build/fuzz/fuzz/$target" "${run[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix=build/fuzz/artifacts/"$target"- \
      > "build/fuzz/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  target=${@:$((i + 1)):1}
  if wait "${pids[$i]}"; then result=clean; else result="FAILED"; status=1; fi
  [ "$result" = clean ] || tail -n 30 "build/fuzz/$target.log" >&2
  runs=$(grep -E '^stat::number_of_executed_units' "build/fuzz/$target.log" | awk '{print $2}')
  echo "$target: $result, ${runs:-?} executions"
done
exit $status
