#!/usr/bin/env bash
# Fuzzing: replays the committed corpus with the standalone driver under
# g++ (a regression suite), then runs each libFuzzer target for about a
# minute with AddressSanitizer and UBSan.  Fails on any crash, leak,
# timeout or broken property; a new crasher is left under
# $BUILD_ROOT/fuzz/artifacts to be added to fuzz/corpus/<target>/ by name.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_ROOT:-$root/build}/fuzz
seconds=${FUZZ_SECONDS:-60}
targets=(open_package table_model)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash "$root/fuzz/build.sh" "$build/replay" replay
for t in "${targets[@]}"; do
  echo "fuzz: replaying fuzz/corpus/$t"
  "$build/replay/${t}_replay" "$root/fuzz/corpus/$t"
done

bash "$root/fuzz/build.sh" "$build/libfuzzer" fuzz
pids=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the committed one only seeds it.
  work=$build/work/$t
  mkdir -p "$work" "$build/artifacts/$t"
  "$build/libfuzzer/$t" "$work" "$root/fuzz/corpus/$t" -dict="$root/fuzz/vypak.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" >"$build/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -m1 'stat::number_of_executed_units' "$build/$t.log" | awk '{print $2}')
    echo "fuzz: $t ran $runs inputs in ${seconds}s without a failure"
  else
    failed=1
    echo "fuzz: $t FAILED; log $build/$t.log, inputs in $build/artifacts/$t/" >&2
    grep -E 'ERROR|check failed|SUMMARY' "$build/$t.log" | head -20 >&2 || true
  fi
done
exit "$failed"
