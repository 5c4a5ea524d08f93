#!/usr/bin/env bash
# A machine without a documentation tool still configures the project: each
# page whose tool is missing is left out with one line saying so, and its
# target is not there.  The other pages keep theirs.
#
#   missing_tools.sh SOURCE_DIR WORK_DIR GENERATOR MAKE_PROGRAM C_COMPILER CXX_COMPILER
set -euo pipefail
src=$1 work=$2 generator=$3 make_program=$4 cc=$5 cxx=$6
fail() { echo "doc tools: FAILED: $*" >&2; exit 1; }
doxygen_line="vypak: Doxygen is missing, so the reference (HTML and section 3 manual pages) is left out"
python_line="vypak: Python 3 is missing, so the reference (HTML and section 3 manual pages) is left out"
scdoc_line="vypak tool: scdoc is missing, so the manual page vypak.1 is left out"
# With no program folder to search, neither Doxygen, Python nor scdoc is
# found; the compilers, the build program and objcopy (which makes the
# static library) are given.
no_programs="-DCMAKE_IGNORE_PATH=/usr/local/bin;/usr/bin;/bin -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx"
no_programs+=" -DCMAKE_OBJCOPY=$(command -v objcopy)"

# A folder of this run's own under WORK_DIR, so that runs at the same time
# never share one; kept when the run fails.
mkdir -p "$work"
work=$(mktemp -d "$work/run.XXXXXX")
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$work"' EXIT
n=0
# Case: what is hidden, the cmake arguments, the line expected or "-", the
# targets that must be there and those that must not (comma lists).
while IFS='|' read -r name args line present absent; do
  n=$((n + 1))
  [ "$args" = - ] && args=
  [ "$line" = - ] && line=
  [ "$absent" = - ] && absent=
  build=$work/$n
  # shellcheck disable=SC2086 # the arguments are meant to split
  cmake -S "$src" -B "$build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DVYPAK_BUILD_TESTS=OFF -DVYPAK_PACKAGE=OFF $args > "$build.log" 2>&1 ||
    { cat "$build.log" >&2; fail "$name: the configure fails"; }
  for expected in ${line//,/ }; do
    grep -qxF -- "-- ${!expected}" "$build.log" || { cat "$build.log" >&2; fail "$name: no line '${!expected}'"; }
  done
  targets=$(cmake --build "$build" --target help)
  for t in ${present//,/ }; do
    grep -qE "(^|[ ./])$t(:|$| )" <<<"$targets" || fail "$name: no target $t"
  done
  for t in ${absent//,/ }; do
    grep -qE "(^|[ ./])$t(:|$| )" <<<"$targets" && fail "$name: a target $t, though its tool is missing"
  done
  echo "doc tools: ok: $name: configures${line:+, says so}; targets ${present:-none} there, ${absent:-none} left out"
done <<CASES
every tool there|-|-|vypak_cli,vypak_manpage,docs|-
no Doxygen, the reference asked for|-DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON -DVYPAK_BUILD_DOCS=ON|doxygen_line|vypak_cli,vypak_manpage|docs
no Python 3|-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON|python_line|vypak_cli,vypak_manpage|docs
no documentation tool at all|$no_programs|doxygen_line,scdoc_line|vypak_cli|docs,vypak_manpage
CASES
