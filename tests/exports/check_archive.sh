#!/usr/bin/env bash
# The static library defines exactly the listed functions as globals, in
# one object, and nothing else: no other name of the library's can meet a
# program's.  Undefined references (the C and C++ runtimes) may stay, but
# none to the object's own definitions.
#
#   check_archive.sh ARCHIVE EXPORTS_TXT NM [SYMBOL_PREFIX]
set -euo pipefail
archive=$1 expected=$2 nm=$3 prefix=${4:-}
listing=$("$nm" -g --defined-only "$archive")
members=$(grep -c ':$' <<<"$listing" || true)
[ "$members" = 1 ] || { echo "$archive holds $members objects, not one" >&2; exit 1; }
actual=$(awk 'NF == 3 {print $3}' <<<"$listing" | sed "s/^$prefix//" | sort)
# A name both defined in the object and referenced as undefined is one
# whose definition was made local while a reference to it stayed global: a
# program linking the archive would find it unresolved.
dangling=$(comm -12 <("$nm" -u "$archive" | awk '{print $NF}' | sort -u) \
                    <("$nm" --defined-only "$archive" | awk 'NF == 3 {print $3}' | sort -u))
[ -z "$dangling" ] || { echo "$archive refers to its own local symbols as undefined: $dangling" >&2; exit 1; }
if ! diff <(sort "$expected") <(echo "$actual"); then
  echo "global symbols of $archive differ from $expected (< expected, > actual)" >&2
  exit 1
fi
echo "$archive defines exactly $(wc -l < "$expected") global functions"
