#!/usr/bin/env bash
# The library's ABI against the baseline kept in abi/: on Linux the types
# and symbols of the exported functions (abidw's description, compared by
# abidiff), on Windows the DLL's export table (names and ordinals).  Any
# difference fails, also an added function: a change the baseline does not
# record is a change no one has decided on.  With --write, the baseline is
# written from the library instead (scripts/abi-baseline does so for every
# platform).
#
#   check_abi.sh elf LIBRARY BASELINE HEADERS_DIR SOURCE_DIR [--write]
#   check_abi.sh pe DLL BASELINE OBJDUMP [--write]
set -euo pipefail
kind=$1 lib=$2 baseline=$3
fail() {
  echo "check_abi: $*" >&2
  echo "check_abi: if the change is meant, regenerate the baseline with scripts/abi-baseline" \
       "and commit abi/ with it" >&2
  exit 1
}

describe_elf() {  # library headers-dir source-dir
  # Only what the public header declares, without locations, build paths or
  # the libraries it needs, so that the text depends on the ABI alone; the
  # translation units' names are made relative to the source tree.
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --no-elf-needed \
        --headers-dir "$2" --drop-private-types --exported-interfaces-only \
        --type-id-style hash "$1" | sed "s|path='$3/|path='|"
}

describe_pe() {  # dll objdump
  # Each export as in vypak.def: name @ordinal, the ordinal being the
  # table's index plus the ordinal base.
  local dump base
  dump=$("$2" -p "$1")
  base=$(sed -nE 's/^Export Address Table -- Ordinal Base ([0-9]+)$/\1/p' <<<"$dump")
  [ -n "$base" ] || fail "$1 has no export table"
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^\s*\[ *[0-9]+\]' |
    awk -v base="$base" '{gsub(/[][]/, " "); print $2, "@" ($1 + base)}' | sort -t@ -k2n
}

case $kind in
  elf) current=$(describe_elf "$lib" "$4" "$5"); write=${6:-} ;;
  pe) current=$(describe_pe "$lib" "$4"); write=${5:-} ;;
  *) echo "usage: check_abi.sh elf|pe ..." >&2; exit 2 ;;
esac
if [ "$write" = --write ]; then
  mkdir -p "$(dirname "$baseline")"
  printf '%s\n' "$current" > "$baseline"
  echo "wrote $baseline from $lib"
  exit 0
fi
[ -f "$baseline" ] || fail "no baseline $baseline"

if [ "$kind" = pe ]; then
  diff -u "$baseline" <(printf '%s\n' "$current") >&2 ||
    fail "the export table of $lib differs from $baseline (- baseline, + built)"
  echo "$lib: export table as in $baseline ($(wc -l < "$baseline") functions)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$current" > "$work/built.abi"
status=0
abidiff --no-show-locs "$baseline" "$work/built.abi" > "$work/report.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  cat "$work/report.txt" >&2
  # abidiff's status: 1 an error, 4 a change, 8 a change that breaks callers.
  (( status & 1 )) && fail "abidiff could not compare $lib with $baseline"
  (( status & 8 )) && fail "$lib breaks the ABI of $baseline"
  fail "the ABI of $lib differs from $baseline"
fi
echo "$lib: ABI as in $baseline"
