#!/usr/bin/env bash
# Builds msvc_consumer.c with CMake for the MSVC toolchain (clang-cl,
# lld-link) against an unpacked Windows SDK found with find_package, checks
# that the link took vypak.lib, and runs the program beside vypak.dll.
#
#   cmake_and_run.sh ARCH SDK_DIR WORK_DIR [EMULATOR...]
set -euo pipefail
ARCH=$1 sdk=$2 work=$3
shift 3
emulator=("$@")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=common.sh
. "$here/common.sh"

# A folder of this run's own under WORK_DIR, so that runs at the same time
# never share one; kept when the run fails.
mkdir -p "$work"
work=$(mktemp -d "$work/run.XXXXXX")
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$work"' EXIT
make_kernel32_lib "$work"
cmake -S "$here/cmake_project" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$here/clang-cl.cmake" -DVYPAK_MSVC_ARCH="$ARCH" -DCMAKE_FIND_ROOT_PATH="$sdk" \
  -DKERNEL32_LIB="$work/kernel32.lib" -DLINK_FLAGS="${link_flags[*]}" >/dev/null ||
  fail "CMake for the MSVC toolchain does not configure against $sdk"
cmake --build "$work/build" >/dev/null || fail "CMake for the MSVC toolchain does not build against $sdk"
grep -q "$sdk/lib/vypak.lib" "$work/build/build.ninja" || fail "the MSVC link did not take $sdk/lib/vypak.lib"
cp "$sdk/bin/vypak.dll" "$work/build/"
(cd "$work/build" && "${emulator[@]}" ./msvc_consumer.exe >msvc_consumer.log) ||
  { cat "$work/build/msvc_consumer.log"; fail "msvc_consumer.exe built by CMake failed"; }
check_restored "$work/build"
echo "msvc: CMake for clang-cl/lld-link ($ARCH) found the SDK's vypak::vypak, linked vypak.lib, and the program runs"
