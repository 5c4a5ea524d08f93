#!/usr/bin/env bash
# Builds msvc_consumer.c the way an MSVC project would (clang-cl for the
# MSVC target, lld-link, vypak.h and vypak.lib, no MinGW file at all), then
# runs it beside vypak.dll.
#
#   link_and_run.sh ARCH INCLUDE_DIR VYPAK_LIB VYPAK_DLL WORK_DIR [EMULATOR...]
#   ARCH: i686 or x86_64
set -euo pipefail
ARCH=$1 include=$2 lib=$3 dll=$4 work=$5
shift 5
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

[ -f "$lib" ] || fail "$lib is missing (the build makes it with llvm-dlltool)"
# A folder of this run's own under WORK_DIR, so that runs at the same time
# never share one; kept when the run fails.
mkdir -p "$work"
work=$(mktemp -d "$work/run.XXXXXX")
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$work"' EXIT
make_kernel32_lib "$work"
# Relative names only: on Linux both clang-cl and lld-link would read a path
# that starts with / as an option.
cp "$here/msvc_consumer.c" "$lib" "$dll" "$work/"
cd "$work"
"$clang_cl" --target="$ARCH-pc-windows-msvc" /nologo /c /O2 /GS- /Zl /W4 /WX -Wno-missing-prototypes \
  /I"$include" /Fomsvc_consumer.obj -- msvc_consumer.c
"$lld_link" /nologo /subsystem:console /entry:Start /nodefaultlib "${link_flags[@]}" \
  msvc_consumer.obj "$(basename "$lib")" kernel32.lib /out:msvc_consumer.exe ||
  fail "lld-link refuses $lib"
"${emulator[@]}" ./msvc_consumer.exe >msvc_consumer.log || { cat msvc_consumer.log; fail "msvc_consumer.exe failed"; }
check_restored .
echo "msvc: a clang-cl/lld-link program ($ARCH) linked against $(basename "$lib") runs with vypak.dll"
