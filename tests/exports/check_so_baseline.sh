#!/usr/bin/env bash
# The oldest systems the shared library loads on: every symbol version it
# needs (readelf -V, the version needs of its dynamic section) is at most the
# limit of its kind.  glibc 2.28 is the baseline; the C++ runtime's limits
# are those of GCC 8's libstdc++, which the systems of glibc 2.28 carry.
#
#   check_so_baseline.sh LIBRARY
set -euo pipefail
lib=$1
# kind (the version name before its number), highest version allowed
limits=(
  "GLIBC|2.28"
  "GLIBCXX|3.4.25"
  "CXXABI|1.3.11"
  "GCC|8.0.0"
)
needs=$(readelf -VW "$lib" | sed -n '/\.gnu\.version_r/,/^$/p' |
        sed -nE 's/.*Name: ([A-Z_]+)_([0-9][0-9.]*) .*/\1 \2/p' | sort -u)
[ -n "$needs" ] || { echo "$lib needs no versioned symbols: not a library of this system?" >&2; exit 1; }

newer() {  # a b: true when version a is above version b
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -1)" = "$1" ]
}
failed=0
while read -r kind version; do
  limit=
  for row in "${limits[@]}"; do
    [ "${row%%|*}" = "$kind" ] && limit=${row#*|}
  done
  if [ -z "$limit" ]; then
    echo "FAILED: ${kind}_$version: a kind of symbol version with no stated limit" >&2
    failed=1
  elif newer "$version" "$limit"; then
    echo "FAILED: ${kind}_$version is above ${kind}_$limit" >&2
    readelf -W --dyn-syms "$lib" | grep "@${kind}_$version" | awk '{print "  needed by " $8}' >&2
    failed=1
  else
    echo "ok: ${kind}_$version (limit ${kind}_$limit)"
  fi
done <<<"$needs"
exit "$failed"
