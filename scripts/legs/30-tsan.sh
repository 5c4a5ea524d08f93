#!/usr/bin/env bash
# ThreadSanitizer: the library built with -fsanitize=thread, then the
# concurrency test (many threads on their own packages and one shared
# package) and the API tests.  Any report fails the leg.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_ROOT:-$root/build}/tsan
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVYPAK_SANITIZE=thread -DVYPAK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vypak_concurrency_tests vypak_api_tests
"$build/bin/vypak_concurrency_tests" --gtest_brief=1
"$build/bin/vypak_api_tests" --gtest_brief=1
echo "tsan: concurrency and API tests clean"
