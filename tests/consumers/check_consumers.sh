#!/usr/bin/env bash
# vypak as a part of another project's build, and as an installed static
# library:
#  - a parent project takes vypak with add_subdirectory (shared library) and
#    with FetchContent (BUILD_SHARED_LIBS=OFF); it gets only vypak::vypak, no
#    GoogleTest is looked for, and its own CPack settings stay its own;
#  - a static build is installed and examples/consumer built against it with
#    find_package.
# Every program runs (through EMULATOR when given); the static ones must not
# need the shared library.
#
#   check_consumers.sh SOURCE_DIR WORK_DIR TOOLCHAIN_FILE|- OBJDUMP [EMULATOR...]
set -euo pipefail
src=$1 work=$2 toolchain=$3 objdump=$4
shift 4
emulator=("$@")
fail() { echo "consumers: FAILED: $*" >&2; exit 1; }
ok() { echo "consumers: ok: $*"; }

cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
[ "$toolchain" != - ] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
rm -rf "$work"
mkdir -p "$work"
printf 'parent data\n\000\001\377\n' > "$work/source.bin"

# Names the libraries a program loads: vypak's must appear only when shared.
needs_vypak() {  # program
  local dump
  if [[ $1 == *.exe ]]; then
    dump=$("$objdump" -p "$1")
    grep -qi 'DLL Name: vypak.dll' <<<"$dump"
  else
    dump=$(readelf -d "$1")
    grep -q 'NEEDED.*libvypak' <<<"$dump"
  fi
}

# Runs a program in the work folder, on source.bin, writing NAME.vypak.
run() {  # program, name
  (cd "$work" && "${emulator[@]}" "$1" source.bin "$2.vypak" >/dev/null) || fail "$1 does not run"
}

for variant in add_subdirectory:ON FetchContent:OFF; do
  how=${variant%%:*} shared=${variant#*:}
  build=$work/parent-$how
  # GoogleTest may not be looked for at all.
  cmake -S "$(dirname "$0")/parent" -B "$build" "${cmake_args[@]}" -DVYPAK_SOURCE_DIR="$src" \
    -DPARENT_HOW="$how" -DBUILD_SHARED_LIBS="$shared" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null ||
    fail "$how: the parent project does not configure"
  cmake --build "$build" -j 4 >/dev/null || fail "$how: the parent project does not build"
  grep -q 'set(CPACK_PACKAGE_NAME "parent")' "$build/CPackConfig.cmake" &&
    ! grep -q 'vypak' "$build/CPackConfig.cmake" || fail "$how: vypak changed the parent's CPack settings"
  program=$(ls "$build"/bin/parent_app* 2>/dev/null | head -1)
  [ -n "$program" ] || fail "$how: no parent_app was built"
  if [ "$shared" = ON ]; then
    needs_vypak "$program" || fail "$how: parent_app does not use the shared library"
  else
    needs_vypak "$program" && fail "$how: parent_app needs the shared library of a static build"
  fi
  run "$program" "$how"
  ok "$how, BUILD_SHARED_LIBS=$shared: only vypak::vypak, no GoogleTest, parent's CPack kept; parent_app runs"
done

# An installed static library, found with find_package.
cmake -S "$src" -B "$work/static" "${cmake_args[@]}" -DBUILD_SHARED_LIBS=OFF -DVYPAK_BUILD_TESTS=OFF \
  -DVYPAK_BUILD_TOOLS=OFF -DVYPAK_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/static" -j 4 >/dev/null
cmake --install "$work/static" --prefix "$work/static-prefix" >/dev/null
grep -q 'INTERFACE_COMPILE_DEFINITIONS "VYPAK_STATIC"' "$work/static-prefix"/lib*/cmake/vypak/vypakTargets.cmake ||
  fail "the installed static vypak::vypak does not give its users VYPAK_STATIC"
find_root=(-DCMAKE_PREFIX_PATH="$work/static-prefix")
[ "$toolchain" != - ] && find_root+=(-DCMAKE_FIND_ROOT_PATH="$work/static-prefix")
cmake -S "$src/examples/consumer" -B "$work/static-consumer" "${cmake_args[@]}" "${find_root[@]}" >/dev/null ||
  fail "the consumer does not find the installed static package"
cmake --build "$work/static-consumer" -j 4 >/dev/null || fail "the consumer does not link the installed static library"
program=$(ls "$work"/static-consumer/vypak_consumer* | head -1)
needs_vypak "$program" && fail "the consumer of the static package needs the shared library"
run "$program" static
for p in "$work"/*.vypak; do
  cmp -s "$p" "$work/static.vypak" || fail "$(basename "$p") differs from static.vypak"
done
ok "installed static library: vypak::vypak with VYPAK_STATIC; the consumer links it in and runs"
