#!/usr/bin/env bash
# The shared library defines exactly the listed functions and nothing else,
# each under a version node of src/vypak.map (name@@NODE), so that a
# program records the node it was linked against.
#
#   check_so.sh LIBRARY EXPORTS_TXT [NM]
set -euo pipefail
lib=$1 expected=$2 nm=${3:-nm}
# Absolute symbols (type A) are the version nodes themselves.
defined=$("$nm" -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sort)
unversioned=$(grep -v '@@' <<<"$defined" || true)
if [ -n "$unversioned" ]; then
  echo "exports of $lib without a version node (src/vypak.map):" >&2
  echo "$unversioned" >&2
  exit 1
fi
actual=$(sed 's/@@.*//' <<<"$defined")
if ! diff <(sort "$expected") <(echo "$actual"); then
  echo "exported symbols of $lib differ from $expected (< expected, > actual)" >&2
  exit 1
fi
echo "$lib exports exactly $(wc -l < "$expected") functions, versioned: $(sed 's/.*@@//' <<<"$defined" | sort -u | tr '\n' ' ')"
