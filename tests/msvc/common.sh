# Shared by the MSVC-toolchain checks: the LLVM tools that stand in for
# MSVC's, the settings of each architecture, and a kernel32 import library.
# Sourced; ARCH (i686 or x86_64) must be set.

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

# On x86 every link runs with /SAFESEH, which an import library without the
# markings it needs fails.
case $ARCH in
  i686) machine=i386 link_flags=(/machine:x86 /safeseh) ;;
  x86_64) machine=i386:x86-64 link_flags=(/machine:x64) ;;
  *) fail "unknown architecture $ARCH" ;;
esac

# kernel32.lib for the three functions msvc_consumer.c calls: on x86 their
# __stdcall names carry the size of their arguments.
make_kernel32_lib() {  # folder
  local f
  {
    echo "LIBRARY kernel32.dll"
    echo "EXPORTS"
    for f in ExitProcess:4 GetStdHandle:4 WriteFile:20; do
      if [ "$ARCH" = i686 ]; then echo "    ${f%%:*}@${f#*:}"; else echo "    ${f%%:*}"; fi
    done
  } > "$1/kernel32.def"
  "$dlltool" -m "$machine" -k -d "$1/kernel32.def" -l "$1/kernel32.lib"
}

# What msvc_consumer.exe leaves behind when it ran well.
check_restored() {  # folder
  cmp -s "$1/msvc.restored" <(printf 'ab\000\377c') || fail "the restored file differs from the packaged bytes"
}
