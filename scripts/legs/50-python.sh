#!/usr/bin/env bash
# Python leg: the tests of bindings/python over the native build's
# libvypak.so (built here when absent).  Fails when a test fails, is skipped
# or when no test ran at all.
set -euo pipefail
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
lib=$BUILD_ROOT/native/bin/libvypak.so
if [ ! -e "$lib" ]; then
  echo "python: building $lib"
  cmake -S . -B "$BUILD_ROOT/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD_ROOT/native" -j "$(nproc)" --target vypak >/dev/null
fi

# Debian's pytest runs on the system's Python, whatever python3 comes first
# on PATH.
if command -v pytest-3 >/dev/null; then
  pytest=(pytest-3)
else
  pytest=(/usr/bin/python3 -m pytest)
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
VYPAK_LIBRARY=$lib PYTHONDONTWRITEBYTECODE=1 "${pytest[@]}" -p no:cacheprovider -rA -v \
  bindings/python/tests 2>&1 | tee "$log" || status=$?
# pytest answers 5 when it collected no test; that fails the leg as well.
[ "$status" -eq 0 ] || { echo "python: FAILED: pytest exited with $status" >&2; exit 1; }
summary=$(tail -n 1 "$log")
if ! grep -q ' passed' <<<"$summary" || grep -qE 'skipped|xfail|xpass|warning' <<<"$summary"; then
  echo "python: FAILED: expected only passing tests: $summary" >&2
  exit 1
fi
echo "python: vypak module over $lib: $summary"
