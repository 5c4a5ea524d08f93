#!/usr/bin/env bash
# vypak as a part of another project's build, and as an installed static
# library:
#  - a parent project takes vypak with add_subdirectory (shared library), with
#    FetchContent (BUILD_SHARED_LIBS=OFF) and, in C alone, with
#    add_subdirectory (BUILD_SHARED_LIBS=OFF); it gets only vypak::vypak, no
#    GoogleTest is looked for, and its own CPack settings stay its own;
#  - inside a parent project vypak installs nothing unless VYPAK_INSTALL is
#    on, and no Python package with VYPAK_PYTHON_INSTALL off;
#  - a static build is installed and examples/consumer built against it with
#    find_package;
#  - a C++ program with types of its own named like the library's insides
#    (tests/consumers/names) links the installed shared and static library,
#    each in a Debug and a Release build, and runs.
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
# A folder of this run's own under WORK_DIR, so that runs at the same time
# never share one; kept when the run fails.
mkdir -p "$work"
work=$(mktemp -d "$work/run.XXXXXX")
trap 'status=$?; [ "$status" -ne 0 ] || rm -rf "$work"' EXIT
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

for variant in add_subdirectory:ON:C,CXX FetchContent:OFF:C,CXX add_subdirectory:OFF:C; do
  IFS=: read -r how shared languages <<<"$variant"
  build=$work/parent-$how
  [ "$languages" = C ] && build=$work/parent-c-only
  # GoogleTest may not be looked for at all.
  cmake -S "$(dirname "$0")/parent" -B "$build" "${cmake_args[@]}" -DVYPAK_SOURCE_DIR="$src" \
    -DPARENT_HOW="$how" -DBUILD_SHARED_LIBS="$shared" -DPARENT_LANGUAGES="${languages/,/;}" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null || fail "$how ($languages): the parent project does not configure"
  cmake --build "$build" -j 4 >/dev/null || fail "$how ($languages): the parent project does not build"
  # vypak's name may be part of the source and build folders' paths, which
  # the settings hold; it must appear nowhere else.
  cpack=$(<"$build/CPackConfig.cmake")
  cpack=${cpack//"$build"/}
  cpack=${cpack//"$src"/}
  grep -q 'set(CPACK_PACKAGE_NAME "parent")' <<<"$cpack" && [[ $cpack != *vypak* ]] ||
    fail "$how: vypak changed the parent's CPack settings"
  program=$(ls "$build"/bin/parent_app* 2>/dev/null | head -1)
  [ -n "$program" ] || fail "$how: no parent_app was built"
  if [ "$shared" = ON ]; then
    needs_vypak "$program" || fail "$how: parent_app does not use the shared library"
  else
    needs_vypak "$program" && fail "$how: parent_app needs the shared library of a static build"
  fi
  run "$program" "$how"
  ok "$how, BUILD_SHARED_LIBS=$shared, parent in $languages: only vypak::vypak, no GoogleTest, parent's CPack kept; parent_app runs"
done

# What `cmake --install` of the parent puts in a fresh prefix, with vypak's
# install switches: the parent's program always, vypak's files only with
# VYPAK_INSTALL, its Python package only with VYPAK_PYTHON_INSTALL too.
build=$work/parent-add_subdirectory
while read -r install python expect; do
  cmake "$build" -DVYPAK_INSTALL="$install" -DVYPAK_PYTHON_INSTALL="$python" >/dev/null ||
    fail "the parent does not configure with VYPAK_INSTALL=$install VYPAK_PYTHON_INSTALL=$python"
  cmake --build "$build" -j 4 >/dev/null
  prefix=$work/install-$install-$python
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null || fail "the parent does not install"
  files=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
  others=$(grep -v '^bin/parent_app' <<<"$files" || true)
  grep -q '^bin/parent_app' <<<"$files" || fail "the parent's own program is not installed"
  case $expect in
    nothing) [ -z "$others" ] || fail "VYPAK_INSTALL=$install installed vypak's files: $(echo $others)" ;;
    library | python)
      for f in include/vypak.h /cmake/vypak/vypakConfig.cmake /pkgconfig/vypak.pc; do
        grep -q -- "$f\$" <<<"$others" || fail "VYPAK_INSTALL=$install did not install $f"
      done
      if grep -Eq '(^|/)python/vypak/' <<<"$others"; then
        [ "$expect" = python ] || fail "VYPAK_PYTHON_INSTALL=$python installed the Python package"
      else
        [ "$expect" = library ] || fail "VYPAK_PYTHON_INSTALL=$python did not install the Python package"
      fi ;;
  esac
  ok "parent installed with VYPAK_INSTALL=$install VYPAK_PYTHON_INSTALL=$python: $expect of vypak"
done <<'CASES'
OFF ON nothing
OFF OFF nothing
ON OFF library
ON ON python
CASES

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
# Its vypak.pc links a C program with and without --static (natively: the
# cross builds have no pkg-config of their own).
if [ "$toolchain" = - ]; then
  for pcargs in "" --static; do
    # shellcheck disable=SC2046,SC2086 # the flags are meant to split
    cc -Wall -Werror -o "$work/static-pc" "$src/examples/consumer/consumer.c" \
      $(PKG_CONFIG_PATH="$(echo "$work"/static-prefix/lib*/pkgconfig)" pkg-config $pcargs --cflags --libs vypak) ||
      fail "the static package's vypak.pc does not link a C program (pkg-config $pcargs)"
    needs_vypak "$work/static-pc" && fail "the static package's vypak.pc gives a program needing the shared library"
    run "$work/static-pc" static
  done
  ok "the static package's vypak.pc links a C program with and without --static"
fi

# The program whose own Item, ItemField, FieldTable and File have the names
# of the library's insides, against the installed shared and static
# libraries of one build, Debug and Release.
for config in Debug Release; do
  vypak_build=$work/both-$config
  cmake -S "$src" -B "$vypak_build" "${cmake_args[@]}" -DCMAKE_BUILD_TYPE="$config" -DVYPAK_BUILD_TESTS=OFF \
    -DVYPAK_BUILD_TOOLS=OFF -DVYPAK_BUILD_EXAMPLES=OFF -DVYPAK_BUILD_DOCS=OFF -DVYPAK_PACKAGE=OFF >/dev/null
  cmake --build "$vypak_build" -j 4 >/dev/null || fail "$config: vypak does not build"
  cmake --install "$vypak_build" --prefix "$work/both-$config-prefix" >/dev/null
  find_root=(-DCMAKE_PREFIX_PATH="$work/both-$config-prefix")
  [ "$toolchain" != - ] && find_root+=(-DCMAKE_FIND_ROOT_PATH="$work/both-$config-prefix")
  for library in vypak vypak_static; do
    build=$work/names-$config-$library
    cmake -S "$(dirname "$0")/names" -B "$build" "${cmake_args[@]}" -DCMAKE_BUILD_TYPE="$config" \
      "${find_root[@]}" -DLIBRARY="$library" >/dev/null || fail "names ($config, $library) does not configure"
    cmake --build "$build" >/dev/null || fail "names ($config, $library) does not build"
    program=$(ls "$build"/vypak_names* | head -1)
    if [ "$library" = vypak ]; then
      needs_vypak "$program" || fail "names ($config) does not use the shared library"
      # Windows finds the DLL beside the program.
      cp "$work/both-$config-prefix"/bin/*.dll "$build/" 2>/dev/null || true
    else
      needs_vypak "$program" && fail "names ($config) needs the shared library when linked statically"
    fi
    (cd "$build" && "${emulator[@]}" "$program" names.source names.vypak names.restored >/dev/null) ||
      fail "names ($config, $library) fails"
    cmp -s "$build/names.source" "$build/names.restored" &&
      [ "$(wc -c < "$build/names.restored")" = 13 ] || fail "names ($config, $library) restored other bytes"
    ok "names ($config, $library): the program's own Item, ItemField, FieldTable and File beside the library's"
  done
done
