#!/usr/bin/env bash
# vypak.h in strict consumers: C and C++ programs, through -I only, built
# with GCC and with clang, every warning below an error.  Each row is what
# must come out (ok, or a pattern the compiler's error matches), one
# compiler, one language standard, the warnings that compiler knows, the
# program and its further flags:
#  - strict_consumer.c uses every declaration of the header;
#  - own_struct_item.c has a struct Item of its own, which is no handle;
#  - own_item_type.c has types named Item and ItemFieldInfo of its own,
#    which need VYPAK_NO_SHORT_NAMES.
#
#   strict_consumers.sh INCLUDE_DIR SOURCE_DIR OUT_DIR
set -euo pipefail
include=$1 sources=$2 out=$3
# A folder of this run's own under OUT_DIR, so that runs at the same time
# never share one; kept when the run fails.
mkdir -p "$out"
out=$(mktemp -d "$out/run.XXXXXX")
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$out"' EXIT

c_warnings="-Wall -Wextra -Wpedantic -Wstrict-prototypes -Wmissing-prototypes -Wcast-qual -Wconversion"
cxx_warnings="-Wall -Wextra -Wpedantic -Wcast-qual -Wconversion -Wold-style-cast -Wzero-as-null-pointer-constant"
cases=(
  "ok|gcc|c|-std=c89|$c_warnings|strict_consumer.c|"
  "ok|gcc|c|-std=c99|$c_warnings|strict_consumer.c|"
  "ok|gcc|c|-std=c17|$c_warnings|strict_consumer.c|"
  "ok|clang|c|-std=c89|$c_warnings -Wdocumentation|strict_consumer.c|"
  "ok|clang|c|-std=c99|$c_warnings -Wdocumentation|strict_consumer.c|"
  "ok|clang|c|-std=c17|$c_warnings -Wdocumentation|strict_consumer.c|"
  "ok|g++|c++|-std=c++98|$cxx_warnings -Wmissing-declarations -Wuseless-cast|strict_consumer.c|"
  "ok|g++|c++|-std=c++11|$cxx_warnings -Wmissing-declarations -Wuseless-cast|strict_consumer.c|"
  "ok|g++|c++|-std=c++20|$cxx_warnings -Wmissing-declarations -Wuseless-cast|strict_consumer.c|"
  "ok|clang++|c++|-std=c++98|$cxx_warnings -Wmissing-prototypes -Wdocumentation|strict_consumer.c|"
  "ok|clang++|c++|-std=c++11|$cxx_warnings -Wmissing-prototypes -Wdocumentation|strict_consumer.c|"
  "ok|clang++|c++|-std=c++20|$cxx_warnings -Wmissing-prototypes -Wdocumentation|strict_consumer.c|"
  "ok|gcc|c|-std=c89|$c_warnings|own_struct_item.c|"
  "ok|clang|c|-std=c89|$c_warnings|own_struct_item.c|"
  "incompatible.pointer|gcc|c|-std=c99|$c_warnings|own_struct_item.c|-DPASS_OWN"
  "incompatible.pointer|clang|c|-std=c99|-Weverything|own_struct_item.c|-DPASS_OWN"
  "conflicting types|gcc|c|-std=c99|$c_warnings|own_item_type.c|"
  "redefinition|clang|c|-std=c99|$c_warnings|own_item_type.c|"
  "ok|gcc|c|-std=c89|$c_warnings|own_item_type.c|-DVYPAK_NO_SHORT_NAMES"
  "ok|clang|c|-std=c17|$c_warnings -Wdocumentation|own_item_type.c|-DVYPAK_NO_SHORT_NAMES"
)

failed=0
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r expect compiler language standard warnings source flags <<<"$row"
  command -v "$compiler" >/dev/null || { echo "strict consumers: $compiler is not installed" >&2; exit 1; }
  n=$((n + 1))
  what="$compiler $standard $source${flags:+ $flags}"
  # shellcheck disable=SC2086 # the warnings and flags are separate options
  if "$compiler" -x "$language" $standard $warnings -Werror $flags -I "$include" -c "$sources/$source" \
       -o "$out/$n.o" 2>"$out/log"; then
    if [ "$expect" = ok ]; then
      echo "ok: $what"
      continue
    fi
    echo "FAILED: $what compiles; it must fail with '$expect'" >&2
  elif [ "$expect" != ok ] && grep -Eq "$expect" "$out/log"; then
    echo "ok: $what fails with '$expect'"
    continue
  else
    echo "FAILED: $what $warnings${expect:+ (expected: $expect)}" >&2
    cat "$out/log" >&2
  fi
  failed=$((failed + 1))
done
[ "$failed" -eq 0 ] || { echo "strict consumers: $failed of ${#cases[@]} builds came out otherwise" >&2; exit 1; }
