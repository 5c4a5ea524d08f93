#!/usr/bin/env bash
# Builds msvc_consumer.c the way an MSVC project would (clang-cl for the
# MSVC target, lld-link, vypak.h and vypak.lib, no MinGW file at all), then
# runs it beside vypak.dll.  On x86 it links with /SAFESEH, which an import
# library without the needed markings fails.
#
#   link_and_run.sh ARCH INCLUDE_DIR VYPAK_LIB VYPAK_DLL WORK_DIR [EMULATOR...]
#   ARCH: i686 or x86_64
set -euo pipefail
arch=$1 include=$2 lib=$3 dll=$4 work=$5
shift 5
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "msvc: FAILED: $*" >&2; exit 1; }
find_tool() {  # names...
  local name
  for name in "$@"; do
    command -v "$name" && return 0
  done
  fail "none of $* found (Debian: clang-tools-14, lld, llvm)"
}
clang_cl=$(find_tool clang-cl clang-cl-14 clang-cl-15 clang-cl-16)
lld_link=$(find_tool lld-link lld-link-14 lld-link-15 lld-link-16)
dlltool=$(find_tool llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)

case $arch in
  i686) machine=i386 link_flags=(/machine:x86 /safeseh) ;;
  x86_64) machine=i386:x86-64 link_flags=(/machine:x64) ;;
  *) fail "unknown architecture $arch" ;;
esac
rm -rf "$work"
mkdir -p "$work"

# kernel32.lib for the three functions the program calls: on x86 their
# __stdcall names carry the size of their arguments.
{
  echo "LIBRARY kernel32.dll"
  echo "EXPORTS"
  for f in ExitProcess:4 GetStdHandle:4 WriteFile:20; do
    if [ "$arch" = i686 ]; then echo "    ${f%%:*}@${f#*:}"; else echo "    ${f%%:*}"; fi
  done
} > "$work/kernel32.def"
"$dlltool" -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"

# Relative names only: on Linux both clang-cl and lld-link would read a path
# that starts with / as an option.
cp "$here/msvc_consumer.c" "$lib" "$dll" "$work/"
cd "$work"
"$clang_cl" --target="$arch-pc-windows-msvc" /nologo /c /O2 /GS- /Zl /W4 /WX -Wno-missing-prototypes \
  /I"$include" /Fomsvc_consumer.obj -- msvc_consumer.c
"$lld_link" /nologo /subsystem:console /entry:Start /nodefaultlib "${link_flags[@]}" \
  msvc_consumer.obj "$(basename "$lib")" kernel32.lib /out:msvc_consumer.exe ||
  fail "lld-link refuses $lib"
"${emulator[@]}" ./msvc_consumer.exe || fail "msvc_consumer.exe failed"
cmp -s msvc.restored <(printf 'ab\000\377c') ||
  fail "the restored file differs from the packaged bytes"
echo "msvc: a clang-cl/lld-link program ($arch) linked against $(basename "$lib") runs with vypak.dll"
