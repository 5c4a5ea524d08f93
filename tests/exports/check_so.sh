#!/usr/bin/env bash
# The shared library defines exactly the listed functions and nothing else.
#
#   check_so.sh LIBRARY EXPORTS_TXT [NM]
set -euo pipefail
lib=$1 expected=$2 nm=${3:-nm}
actual=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | sort)
if ! diff <(sort "$expected") <(echo "$actual"); then
  echo "exported symbols of $lib differ from $expected (< expected, > actual)" >&2
  exit 1
fi
echo "$lib exports exactly $(wc -l < "$expected") functions"
