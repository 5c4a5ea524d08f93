#!/usr/bin/env bash
# vypak.h in strict consumers: a C and a C++ program, through -I only, built
# with GCC and with clang, every warning below an error.  Each row is one
# compiler, one language standard and the warnings that compiler knows.
#
#   strict_consumers.sh INCLUDE_DIR SOURCE OUT_DIR
set -euo pipefail
include=$1 source=$2 out=$3
# A folder of this run's own under OUT_DIR, so that runs at the same time
# never share one; kept when the run fails.
mkdir -p "$out"
out=$(mktemp -d "$out/run.XXXXXX")
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$out"' EXIT

c_warnings="-Wall -Wextra -Wpedantic -Wstrict-prototypes -Wmissing-prototypes -Wcast-qual -Wconversion"
cxx_warnings="-Wall -Wextra -Wpedantic -Wcast-qual -Wconversion -Wold-style-cast -Wzero-as-null-pointer-constant"
cases=(
  "gcc|c|-std=c89|$c_warnings"
  "gcc|c|-std=c99|$c_warnings"
  "gcc|c|-std=c17|$c_warnings"
  "clang|c|-std=c89|$c_warnings -Wdocumentation"
  "clang|c|-std=c99|$c_warnings -Wdocumentation"
  "clang|c|-std=c17|$c_warnings -Wdocumentation"
  "g++|c++|-std=c++98|$cxx_warnings -Wmissing-declarations -Wuseless-cast"
  "g++|c++|-std=c++11|$cxx_warnings -Wmissing-declarations -Wuseless-cast"
  "g++|c++|-std=c++20|$cxx_warnings -Wmissing-declarations -Wuseless-cast"
  "clang++|c++|-std=c++98|$cxx_warnings -Wmissing-prototypes -Wdocumentation"
  "clang++|c++|-std=c++11|$cxx_warnings -Wmissing-prototypes -Wdocumentation"
  "clang++|c++|-std=c++20|$cxx_warnings -Wmissing-prototypes -Wdocumentation"
)

failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r compiler language standard warnings <<<"$row"
  command -v "$compiler" >/dev/null || { echo "strict consumers: $compiler is not installed" >&2; exit 1; }
  object=$out/$compiler$standard.o
  # shellcheck disable=SC2086 # the warnings are separate options
  if "$compiler" -x "$language" $standard $warnings -Werror -I "$include" -c "$source" -o "$object" \
       2>"$out/log"; then
    echo "ok: $compiler $standard"
  else
    echo "FAILED: $compiler $standard $warnings" >&2
    cat "$out/log" >&2
    failed=$((failed + 1))
  fi
done
[ "$failed" -eq 0 ] || { echo "strict consumers: $failed of ${#cases[@]} builds failed" >&2; exit 1; }
