#!/usr/bin/env bash
# Install leg: builds the library for Linux and for 32- and 64-bit Windows, installs
# each into a staging prefix that is then moved (the packages must be
# relocatable), builds examples/consumer against the moved install with
# find_package and with pkg-config and runs it (under Wine for Windows), and
# checks the contents of the CPack archives, the installed reference and
# manual pages, and the format files for other tools.  Each Windows SDK is
# also used as an MSVC developer would (clang-cl and lld-link, by hand and
# through CMake), and its stripped DLL and tool must match the debug files of
# its -debug zip.
set -euo pipefail
root=$(pwd)
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
export WINEDEBUG=-all
jobs=$(nproc)
work=$BUILD_ROOT/install-check
rm -rf "$work"
mkdir -p "$work"
printf 'a file set aside\n\001\002\377 with a few binary bytes\n' > "$work/source.bin"

fail() { echo "install: FAILED: $*" >&2; exit 1; }
ok() { echo "install: ok: $*"; }

# The command-line tool is part of the archives when the project has it.
with_tool=0
[ -f tools/vypak/CMakeLists.txt ] && with_tool=1

# Builds the SDK of one platform (name, cmake arguments...), installs it into
# $work/<name>-stage and moves that to $work/<name>, and makes its archive.
build_sdk() {
  local name=$1
  shift
  local build=$BUILD_ROOT/sdk-$name
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYPAK_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  cmake --install "$build" --prefix "$work/$name-stage" >/dev/null
  mv "$work/$name-stage" "$work/$name"
  rm -rf "$build/packages"
  (cd "$build" && cpack >/dev/null)
}

# Compares the files of an archive listing (stdin) under its top folder with
# the expected ones (arguments).
check_listing() {  # archive, expected paths...
  local archive=$1
  shift
  local actual expected
  actual=$(grep -v '/$' | sed 's|^[^/]*/||' | sort)
  expected=$(printf '%s\n' "$@" | sort)
  if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "$(basename "$archive") holds other files than expected (< expected, > actual)"
  fi
  ok "$(basename "$archive") holds exactly: $(grep -v '/html/' <<<"$expected" | tr '\n' ' ')" \
     "and the $(grep -c '/html/' <<<"$expected") files of the HTML reference"
}

# The files of the HTML reference a build wrote, as installed under a folder.
reference_files() {  # build folder, install folder
  (cd "$1/docs/html" && find . -type f | sed "s|^\./|$2/|")
}

# The reference and the format files as installed under a prefix: the HTML
# reference, the format description and, when given, the manual pages.
check_documents() {  # prefix, build folder, reference folder, format folder, manual folder or ""
  local prefix=$1 build=$2 refdir=$3 formatdir=$4 mandir=$5 f
  [ -f "$prefix/$refdir/html/index.html" ] && [ -f "$prefix/$refdir/html/search/search.js" ] ||
    fail "no HTML reference with its search under $refdir/html"
  diff -r -q "$build/docs/html" "$prefix/$refdir/html" >/dev/null ||
    fail "the installed HTML reference differs from the one built"
  [ -f "$prefix/$refdir/format.md" ] || fail "no $refdir/format.md"
  for f in vypak.magic vypak.ksy vypak.yar; do
    cmp -s "docs/$f" "$prefix/$formatdir/$f" || fail "$formatdir/$f is not docs/$f"
  done
  case $(file -b -m "$prefix/$formatdir/vypak.magic" "$work/native-cmake.vypak") in
    "VyPak package, raw file"*) ;;
    *) fail "the installed magic entry does not name a package" ;;
  esac
  ok "reference in $refdir/html, format.md in $refdir, and $formatdir/vypak.{magic,ksy,yar}" \
     "(the magic entry names the consumer's package)"
  [ -n "$mandir" ] || return 0
  # man(1) finds every function's page through MANPATH alone, and the page
  # it shows documents the function.
  for f in $(cat tests/exports/exports.txt); do
    local page
    page=$(MANPATH=$prefix/$mandir man -w "$f" 2>/dev/null) || fail "man finds no page for $f"
    [[ $page == "$prefix/$mandir/man3/"* ]] || fail "man finds $f elsewhere: $page"
    local shown
    shown=$(MANPATH=$prefix/$mandir MANWIDTH=100 man -P cat "$f" 2>/dev/null) || fail "man $f fails"
    grep -q "VyPakStatus $f (" <<<"$shown" || fail "man $f does not show the function"
  done
  ok "man VyPakOpenItem and the other $(($(wc -l < tests/exports/exports.txt) - 1)) functions show their pages from $mandir"
}

# The manual pages a build wrote that are installed: those named after the
# library's own identifiers.
manual_files() {  # build folder
  (cd "$1/docs/man/man3" && ls | grep -E '^(VyPak|VYPAK_|vypak|ItemFieldInfo\.3$)' | sed 's|^|share/man/man3/|')
}

# A project asking for a version the package does not satisfy must not find it.
check_version_refused() {  # name, cmake arguments...
  local name=$1
  shift
  mkdir -p "$work/$name-version"
  cat > "$work/$name-version/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(version_check LANGUAGES C)
find_package(vypak 0.2 CONFIG)
if(vypak_FOUND)
  message(FATAL_ERROR "vypak 0.2 was accepted from a 0.1 package")
endif()
find_package(vypak 0.1 CONFIG REQUIRED)
EOF
  cmake -S "$work/$name-version" -B "$work/$name-version/build" "$@" >/dev/null 2>&1 ||
    fail "$name: find_package refuses 0.2 and accepts 0.1"
  ok "$name: find_package(vypak 0.1) accepted, 0.2 refused"
}

echo "--- Linux"
build_sdk native
prefix=$work/native
lib=$prefix/lib/libvypak.so.0.1.0
[ -f "$lib" ] || fail "$lib is missing"
[ "$(readlink "$prefix/lib/libvypak.so.0")" = libvypak.so.0.1.0 ] || fail "libvypak.so.0 does not link to libvypak.so.0.1.0"
[ "$(readlink "$prefix/lib/libvypak.so")" = libvypak.so.0 ] || fail "libvypak.so does not link to libvypak.so.0"
soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libvypak.so.0 ] || fail "SONAME is '$soname', not libvypak.so.0"
ok "installed libvypak.so.0.1.0 has SONAME libvypak.so.0 and its links"
bash tests/exports/check_so.sh "$lib" tests/exports/exports.txt

cmake -S examples/consumer -B "$work/consumer-native" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-native" >/dev/null
grep -q "vypak_DIR:PATH=$prefix/lib/cmake/vypak" "$work/consumer-native/CMakeCache.txt" ||
  fail "the consumer found another vypak package than the moved install"
"$work/consumer-native/vypak_consumer" "$work/source.bin" "$work/native-cmake.vypak"
ok "consumer built with find_package against the moved install runs"
check_version_refused native -DCMAKE_PREFIX_PATH="$prefix"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion vypak)" = 0.1.0 ] || fail "pkg-config does not give version 0.1.0"
# shellcheck disable=SC2046 # the flags are meant to split
# As the README builds it: the run path from the package's libdir.
cc -Wall -Werror -o "$work/consumer-pc" examples/consumer/consumer.c $(pkg-config --cflags --libs vypak) \
  -Wl,-rpath,"$(pkg-config --variable=libdir vypak)"
env -u LD_LIBRARY_PATH "$work/consumer-pc" "$work/source.bin" "$work/native-pc.vypak" ||
  fail "the consumer built with pkg-config flags and its run path does not start"
unset PKG_CONFIG_PATH
ok "consumer built with pkg-config flags ($(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs vypak)) and run path runs"

tarball=$(ls "$BUILD_ROOT"/sdk-native/packages/vypak-0.1.0-Linux-*.tar.gz)
native_files=(include/vypak.h lib/libvypak.so lib/libvypak.so.0 lib/libvypak.so.0.1.0
              lib/cmake/vypak/vypakConfig.cmake lib/cmake/vypak/vypakConfigVersion.cmake
              lib/cmake/vypak/vypakTargets.cmake lib/cmake/vypak/vypakTargets-release.cmake
              lib/pkgconfig/vypak.pc share/doc/vypak/LICENSE share/doc/vypak/README.md
              share/doc/vypak/format.md share/vypak/vypak.magic share/vypak/vypak.ksy
              share/vypak/vypak.yar)
[ "$with_tool" = 1 ] && native_files+=(bin/vypak share/man/man1/vypak.1
  share/bash-completion/completions/vypak share/zsh/site-functions/_vypak)
mapfile -t -O "${#native_files[@]}" native_files < <(reference_files "$BUILD_ROOT/sdk-native" share/doc/vypak/html
                                                      manual_files "$BUILD_ROOT/sdk-native")
for f in $(cat tests/exports/exports.txt); do
  [[ " ${native_files[*]} " == *" share/man/man3/$f.3 "* ]] || fail "no manual page for $f was built"
done
check_documents "$prefix" "$BUILD_ROOT/sdk-native" share/doc/vypak share/vypak share/man
python_files=(__init__.py _files.py _functions.py _locks.py _native.py _reader.py _strings.py errors.py
              item.py py.typed _version.py)
native_files+=("${python_files[@]/#/share/vypak/python/vypak/}" share/vypak/python/vypak/libvypak.so.0)
tar tzf "$tarball" | check_listing "$tarball" "${native_files[@]}"
# The Python package of the install tree runs with its own copy of the library.
mkdir -p "$work/python-check"
(cd "$work/python-check" && env -u VYPAK_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$prefix/share/vypak/python" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, vypak
with vypak.create_from_bytes(b"raw", "py.vypak", overwrite=True) as item:
    item["k"] = "v"
    item.save()
with vypak.open("py.vypak") as item:
    assert dict(item) == {"k": "v"} and item.raw_bytes() == b"raw"
assert vypak._library()._name.startswith(sys.argv[1]), vypak._library()._name
' "$prefix/share/vypak/python/vypak/") || fail "the installed Python package does not work"
ok "the installed Python package works with its bundled library"
if [ "$with_tool" = 1 ]; then
  mkdir -p "$work/unpacked-native"
  tar xzf "$tarball" -C "$work/unpacked-native"
  env -u LD_LIBRARY_PATH "$work"/unpacked-native/*/bin/vypak --help >/dev/null ||
    fail "the unpacked tool does not run"
  ok "the tool from the tar.gz finds the library beside it through its run path"
  unpacked=$(echo "$work"/unpacked-native/*)
  man -l "$unpacked/share/man/man1/vypak.1" 2>/dev/null | grep -q 'vypak - keep a set-aside file' ||
    fail "the installed manual page does not render"
  bash -c "source '$unpacked/share/bash-completion/completions/vypak' && complete -p vypak" >/dev/null ||
    fail "the installed bash completion does not register for vypak"
  zsh -n "$unpacked/share/zsh/site-functions/_vypak" || fail "the installed zsh completion is not valid zsh"
  ok "the manual page renders, and the bash and zsh completion files are in place"
fi

# Checks the SDK of one Windows architecture: name (win32, win64), toolchain
# file, MinGW target triple, image format of the DLL, MSVC architecture.
check_windows_sdk() {
  local name=$1 toolchain_name=$2 triple=$3 format=$4 arch=$5
  local toolchain prefix dll info zipfile pair sdk debugzip debug binary manifest sections
  local -a win_files debug_files
  echo "--- Windows ($name)"
  toolchain=$root/cmake/$toolchain_name.cmake
  # A release build with debug information, which the install splits off.
  build_sdk "$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g"
  prefix=$work/$name
  dll=$prefix/bin/vypak.dll
  bash tests/exports/check_dll.sh "$dll" tests/exports/exports.txt "$triple-objdump" "$format"
  info=$(strings -e l "$dll")
  version_value() { grep -A1 -x "$1" <<<"$info" | sed -n 2p; }
  for pair in "FileVersion=0.1.0" "ProductVersion=0.1.0" "ProductName=VyPak" \
              "FileDescription=VyPak quarantine package library"; do
    [ "$(version_value "${pair%%=*}")" = "${pair#*=}" ] || fail "VERSIONINFO lacks $pair"
  done
  grep -qx CompanyName <<<"$info" && fail "VERSIONINFO names a company"
  ok "$name: vypak.dll has VERSIONINFO: $(version_value FileDescription), file and product version 0.1.0, no company"
  [ -f "$prefix/lib/vypak.dll.a" ] && [ -f "$prefix/lib/vypak.def" ] && [ -f "$prefix/lib/vypak.lib" ] ||
    fail "an import library or the .def is missing"
  if [ "$with_tool" = 1 ]; then
    info=$(strings -e l "$prefix/bin/vypak.exe")
    for pair in "FileVersion=0.1.0" "ProductVersion=0.1.0" "OriginalFilename=vypak.exe"; do
      [ "$(version_value "${pair%%=*}")" = "${pair#*=}" ] || fail "vypak.exe's VERSIONINFO lacks $pair"
    done
    manifest=$(strings "$prefix/bin/vypak.exe" | tr -d ' \n')
    grep -q '<activeCodePage[^>]*>UTF-8</activeCodePage>' <<<"$manifest" &&
      grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest" ||
      fail "vypak.exe's manifest does not declare the UTF-8 code page and long-path awareness"
    ok "$name: vypak.exe has VERSIONINFO 0.1.0 and a manifest with the UTF-8 code page and long paths"
  fi

  cmake -S examples/consumer -B "$work/consumer-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_FIND_ROOT_PATH="$prefix" >/dev/null
  cmake --build "$work/consumer-$name" >/dev/null
  grep -q "vypak_DIR:PATH=$prefix/lib/cmake/vypak" "$work/consumer-$name/CMakeCache.txt" ||
    fail "the Windows consumer found another vypak package than the moved install"
  cp "$dll" "$work/consumer-$name/"
  (cd "$work/consumer-$name" && wine ./vypak_consumer.exe ../source.bin "../$name-cmake.vypak")
  ok "$name: consumer cross-built with find_package against the moved install runs under Wine, DLL beside it"
  check_version_refused "$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$prefix"

  # pkg-config flags, and the DLL found through WINEPATH instead of beside.
  # shellcheck disable=SC2046
  "$triple-gcc" -Wall -Werror -o "$work/consumer-pc-$name.exe" examples/consumer/consumer.c \
    $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig pkg-config --cflags --libs vypak)
  (cd "$work" && WINEPATH="$(winepath -w "$prefix/bin")" wine "./consumer-pc-$name.exe" source.bin "$name-pc.vypak")
  ok "$name: consumer cross-built with pkg-config flags runs under Wine with the DLL on WINEPATH"

  # Another toolchain's import library, made from the .def alone.
  mkdir -p "$work/$name-def"
  "$triple-dlltool" -d "$prefix/lib/vypak.def" -l "$work/from-def-$name.lib"
  "$triple-gcc" -Wall -Werror -I"$prefix/include" -o "$work/$name-def/consumer-def.exe" \
    examples/consumer/consumer.c "$work/from-def-$name.lib"
  cp "$dll" "$work/$name-def/"
  (cd "$work/$name-def" && wine ./consumer-def.exe ../source.bin "../$name-def.vypak")
  ok "$name: an import library made from vypak.def links a consumer that runs under Wine"

  zipfile=$BUILD_ROOT/sdk-$name/packages/vypak-0.1.0-$name.zip
  win_files=(bin/vypak.dll include/vypak.h lib/vypak.dll.a lib/vypak.def lib/vypak.lib
             lib/cmake/vypak/vypakConfig.cmake lib/cmake/vypak/vypakConfigVersion.cmake
             lib/cmake/vypak/vypakTargets.cmake lib/cmake/vypak/vypakTargets-release.cmake
             lib/pkgconfig/vypak.pc LICENSE README.md
             doc/format.md doc/vypak.magic doc/vypak.ksy doc/vypak.yar)
  [ "$with_tool" = 1 ] && win_files+=(bin/vypak.exe)
  mapfile -t -O "${#win_files[@]}" win_files < <(reference_files "$BUILD_ROOT/sdk-$name" doc/html)
  check_documents "$prefix" "$BUILD_ROOT/sdk-$name" doc doc ""
  win_files+=("${python_files[@]/#/python/vypak/}" python/vypak/vypak.dll)
  unzip -l "$zipfile"
  unzip -Z1 "$zipfile" | check_listing "$zipfile" "${win_files[@]}"
  mkdir -p "$work/unpacked-$name"
  unzip -q "$zipfile" -d "$work/unpacked-$name"
  sdk=$work/unpacked-$name/vypak-0.1.0-$name
  head -1 "$sdk/README.md" | grep -q 'SDK for Windows' || fail "$name: the zip's README.md is not the SDK's"
  if [ "$with_tool" = 1 ]; then
    (cd "$sdk/bin" && wine ./vypak.exe --help >/dev/null) || fail "the unpacked vypak.exe does not run"
    ok "$name: vypak.exe from the zip runs under Wine beside its DLL"
    rm -rf "$work/digest-$name" && mkdir -p "$work/digest-$name"
    (cd "$sdk/bin" && wine ./vypak.exe pack "$(winepath -w "$work/source.bin")" \
       "$(winepath -w "$work/digest-$name/p.vypak")" >/dev/null &&
     wine ./vypak.exe verify "$(winepath -w "$work/digest-$name/p.vypak")" >/dev/null) ||
      fail "$name: the unpacked vypak.exe cannot pack and verify"
    local expected actual
    expected=$(sha256sum < "$work/source.bin" | cut -d' ' -f1)
    actual=$(cd "$sdk/bin" && wine ./vypak.exe get "$(winepath -w "$work/digest-$name/p.vypak")" sha256)
    [ "$actual" = "$expected" ] || fail "$name: vypak.exe recorded the digest $actual, sha256sum gives $expected"
    ok "$name: vypak.exe from the zip records and verifies SHA-256 digests through the system's bcrypt.dll"
  fi

  # The -debug zip unpacks over the SDK; each stripped binary names its debug
  # file, with that file's CRC-32, in .gnu_debuglink.
  debugzip=${zipfile%.zip}-debug.zip
  debug_files=(bin/vypak.dll.debug)
  [ "$with_tool" = 1 ] && debug_files+=(bin/vypak.exe.debug)
  unzip -Z1 "$debugzip" | check_listing "$debugzip" "${debug_files[@]}"
  unzip -q "$debugzip" -d "$work/unpacked-$name"
  for debug in "${debug_files[@]}"; do
    binary=$sdk/${debug%.debug}
    sections=$("$triple-objdump" -h "$binary")
    grep -q ' \.debug_' <<<"$sections" && fail "$(basename "$binary") still holds debug sections"
    sections=$("$triple-objdump" -h "$sdk/$debug")
    grep -q ' \.debug_info' <<<"$sections" || fail "$debug holds no debug information"
    "$triple-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$binary" "$work/scratch"
    python3 - "$work/debuglink" "$sdk/$debug" <<'PY' || fail "$(basename "$binary") does not link to its debug file"
import struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")].decode()
crc = struct.unpack("<I", link[-4:])[0]
debug = open(sys.argv[2], "rb").read()
assert name == sys.argv[2].rsplit("/", 1)[-1], name
assert crc == zlib.crc32(debug), (hex(crc), hex(zlib.crc32(debug)))
PY
  done
  cmp -s "$sdk/bin/vypak.dll" "$sdk/python/vypak/vypak.dll" ||
    fail "$name: the Python package's vypak.dll is not the stripped DLL of bin/"
  ok "$name: the zip's DLL (also the Python package's copy) and tool are stripped;" \
     "the -debug zip holds their debug files, linked by name and CRC"

  # The SDK as an MSVC developer takes it: by hand, and with CMake.
  bash tests/msvc/link_and_run.sh "$arch" "$sdk/include" "$sdk/lib/vypak.lib" "$sdk/bin/vypak.dll" \
    "$work/msvc-$name" wine
  bash tests/msvc/cmake_and_run.sh "$arch" "$sdk" "$work/msvc-cmake-$name" wine
}

# One Wine server for the rest of the leg, in a 64-bit prefix that runs both
# architectures, and Wine's services started here rather than by a program
# whose output is captured.
export WINEARCH=win64
wineserver -p 300 </dev/null >/dev/null 2>&1 || true  # one may run already
wineboot -i </dev/null >/dev/null 2>&1
check_windows_sdk win32 mingw-i686 i686-w64-mingw32 pei-i386 i686
check_windows_sdk win64 mingw-x86_64 x86_64-w64-mingw32 pei-x86-64 x86_64

for p in "$work"/*.vypak; do
  cmp -s "$p" "$work/native-cmake.vypak" || fail "$(basename "$p") differs from native-cmake.vypak"
done
ok "every consumer wrote the same package bytes on every platform"
echo "install: all checks passed"
