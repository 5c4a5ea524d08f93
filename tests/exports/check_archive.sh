#!/usr/bin/env bash
# The static library defines exactly the listed functions as globals, in
# one object, and nothing else: no other name of the library's can meet a
# program's.  Undefined references (the C and C++ runtimes) may stay.
#
#   check_archive.sh ARCHIVE EXPORTS_TXT NM [SYMBOL_PREFIX]
set -euo pipefail
archive=$1 expected=$2 nm=$3 prefix=${4:-}
listing=$("$nm" -g --defined-only "$archive")
members=$(grep -c ':$' <<<"$listing" || true)
[ "$members" = 1 ] || { echo "$archive holds $members objects, not one" >&2; exit 1; }
actual=$(awk 'NF == 3 {print $3}' <<<"$listing" | sed "s/^$prefix//" | sort)
if ! diff <(sort "$expected") <(echo "$actual"); then
  echo "global symbols of $archive differ from $expected (< expected, > actual)" >&2
  exit 1
fi
echo "$archive defines exactly $(wc -l < "$expected") global functions"
