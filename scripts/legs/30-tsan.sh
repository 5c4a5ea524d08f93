#!/usr/bin/env bash
# ThreadSanitizer: the library built with -fsanitize=thread, then the
# concurrency test (many threads on their own packages and one shared
# package) and the API tests; then the tool's threads: the ordered parallel
# work, `list` over a store on all cores, and `pack`, which hashes the source
# while the library copies it.  Any report fails the leg.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_ROOT:-$root/build}/tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVYPAK_SANITIZE=thread -DVYPAK_BUILD_MANPAGE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vypak_concurrency_tests vypak_api_tests \
  vypak_ordered_parallel_tests vypak_cli
"$build/bin/vypak_concurrency_tests" --gtest_brief=1
"$build/bin/vypak_api_tests" --gtest_brief=1
"$build/bin/vypak_ordered_parallel_tests" --gtest_brief=1

store=$(mktemp -d)
trap 'rm -rf "$store"' EXIT
head -c 3000000 /dev/urandom > "$store/source.bin"
for i in $(seq 1 40); do
  mkdir -p "$store/s/d$((i % 4))"
  "$build/bin/vypak" pack "$store/source.bin" "$store/s/d$((i % 4))/p$i.vypak" --text "n=$i" >/dev/null
done
"$build/bin/vypak" list -r --json "$store/s" > "$store/list.jsonl"
[ "$(wc -l < "$store/list.jsonl")" -eq 40 ] || { echo "tsan: list gave $(wc -l < "$store/list.jsonl") packages, not 40"; exit 1; }
"$build/bin/vypak" verify "$store/s/d1/p1.vypak" >/dev/null
echo "tsan: concurrency, API and tool thread tests clean"
