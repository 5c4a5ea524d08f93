#!/usr/bin/env bash
# Install leg: builds the library for Linux and for 32- and 64-bit Windows, installs
# each into a staging prefix that is then moved (the packages must be
# relocatable), builds examples/consumer against the moved install with
# find_package and with pkg-config and runs it (under Wine for Windows), and
# checks the contents of the CPack archives, the installed reference and
# manual pages, and the format files for other tools.  Each Windows SDK is
# also used as an MSVC developer would (clang-cl and lld-link, by hand and
# through CMake), and its stripped DLL and tool must match the debug files of
# its -debug zip.  Each archive's static library links consumers too: with
# pkg-config (Linux: also a wholly static program) and with CMake's
# vypak::vypak_static; on Windows with MinGW, run under Wine without the DLL.
# Last, the Debian packages: built with CPack, checked by lintian, resolved
# by apt (simulated) and unpacked with dpkg into a fresh root, from which the
# tool, the Python module and consumers run.  Every package file (tar.gz,
# the Windows zips, the .debs) is made again by a build in another folder,
# with the same SOURCE_DATE_EPOCH, and must come out byte for byte the same;
# `cpack -G DEB -B <folder>` must make the same .debs as plain `cpack`.
set -euo pipefail
root=$(pwd)
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
export WINEDEBUG=-all
jobs=$(nproc)
work=$BUILD_ROOT/install-check
rm -rf "$work"
mkdir -p "$work"
printf 'a file set aside\n\001\002\377 with a few binary bytes\n' > "$work/source.bin"
# One time for every archive the leg makes, so that two builds compare; a
# fixed one, so that it does not change between runs of the leg.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1767225600}

# The project's version, the library's SONAME and its Debian package.
version=$(sed -nE 's/^project\(vypak VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
major=${version%%.*}
soname=libvypak.so.$major
libpkg=libvypak$major

fail() { echo "install: FAILED: $*" >&2; exit 1; }
ok() { echo "install: ok: $*"; }

# The command-line tool is part of the archives when the project has it.
with_tool=0
[ -f tools/vypak/CMakeLists.txt ] && with_tool=1

# Configures and builds one of the builds whose packages the leg checks, and
# keeps its arguments, with which the reproducibility check builds it again.
configure_and_build() {  # build folder, cmake arguments...
  local build=$1
  shift
  [ $# = 0 ] || printf '%s\0' "$@" > "$work/arguments-$(basename "$build")"
  # The linkers write SOURCE_DATE_EPOCH into Windows images: a build folder
  # linked with another one starts afresh, as an incremental build would not
  # link again.
  if [ "$(cat "$build/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
    rm -rf "$build"
    mkdir -p "$build"
    echo "$SOURCE_DATE_EPOCH" > "$build/source-date-epoch"
  fi
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYPAK_BUILD_TESTS=OFF "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
}
package_builds=()

# Builds the SDK of one platform (name, cmake arguments...), installs it into
# $work/<name>-stage and moves that to $work/<name>, and makes its archive.
build_sdk() {
  local name=$1
  shift
  local build=$BUILD_ROOT/sdk-$name
  configure_and_build "$build" "$@"
  package_builds+=("$build")
  cmake --install "$build" --prefix "$work/$name-stage" >/dev/null
  mv "$work/$name-stage" "$work/$name"
  rm -rf "$build/packages"
  (cd "$build" && cpack >/dev/null)
}

# Compares the package files of two folders byte for byte (cmp).  For each
# that differs it shows which members differ and how (diffoscope's report
# when it is installed), and adds the file's name to $differ.
differ=()
compare_packages() {  # first folder, second folder
  local a=$1 b=$2 f names
  names=$(find "$a" -maxdepth 1 -type f -printf '%f\n' | sort)
  [ -n "$names" ] || fail "no package files in $a"
  [ "$names" = "$(find "$b" -maxdepth 1 -type f -printf '%f\n' | sort)" ] ||
    fail "$a and $b hold other package files: $(diff <(echo "$names") <(find "$b" -maxdepth 1 -type f -printf '%f\n' | sort) | tr '\n' ' ')"
  for f in $names; do
    cmp -s "$a/$f" "$b/$f" && continue
    differ+=("$f")
    echo "install: $f differs between $a and $b" >&2
    show_difference "$a/$f" "$b/$f" >&2 || true
  done
}

# What differs between two package files: the members whose bytes differ
# (their first differing bytes and their strings), or, when every member is
# the same, the archives' listings (times, order, modes).
show_difference() {  # first file, second file
  local a=$1 b=$2 i f member
  if command -v diffoscope >/dev/null; then
    diffoscope --text - "$a" "$b" | head -80
    return
  fi
  cmp -l "$a" "$b" | head -5
  local scratch=$work/difference
  rm -rf "$scratch"
  for i in 1 2; do
    mkdir -p "$scratch/$i"
    [ "$i" = 1 ] && f=$a || f=$b
    case $f in
      *.deb) dpkg-deb -R "$f" "$scratch/$i"; dpkg-deb -c "$f" > "$scratch/listing-$i" ;;
      *.zip) unzip -q "$f" -d "$scratch/$i"; unzip -Zl "$f" > "$scratch/listing-$i" ;;
      *.tar.gz) tar xzf "$f" -C "$scratch/$i"; tar tvzf "$f" > "$scratch/listing-$i" ;;
    esac
  done
  local members
  members=$(diff -rq "$scratch/1" "$scratch/2" | sed -n "s|^Files $scratch/1/\(.*\) and .* differ\$|\1|p")
  if [ -z "$members" ]; then
    echo "  every member is the same; the listings differ:"
    diff "$scratch/listing-1" "$scratch/listing-2" | head -20
    return
  fi
  for member in $members; do
    echo "  member $member: $(cmp -l "$scratch/1/$member" "$scratch/2/$member" | wc -l) bytes differ; first:"
    cmp -l "$scratch/1/$member" "$scratch/2/$member" | head -3
    diff <(strings -n 6 "$scratch/1/$member") <(strings -n 6 "$scratch/2/$member") | head -10
    # A binary's sections: a string of another length moves the ones after it.
    diff <(objdump -h "$scratch/1/$member" 2>/dev/null | sed -n "/^Idx/,\$p") \
      <(objdump -h "$scratch/2/$member" 2>/dev/null | sed -n "/^Idx/,\$p") | head -10
  done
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
    grep -Eq "VyPakStatus $f ?\(" <<<"$shown" || fail "man $f does not show the function"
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
# Within the major version only: a later minor one, the next major version
# and the 0.x releases are refused.
foreach(wanted 1.1 2.0 0.1)
  find_package(vypak ${wanted} CONFIG QUIET)
  if(vypak_FOUND)
    message(FATAL_ERROR "vypak ${wanted} was accepted from a 1.0 package")
  endif()
endforeach()
find_package(vypak 1 CONFIG REQUIRED)
find_package(vypak 1.0 CONFIG REQUIRED)
EOF
  cmake -S "$work/$name-version" -B "$work/$name-version/build" "$@" >/dev/null 2>&1 ||
    fail "$name: find_package refuses 1.1, 2.0 and 0.1 and accepts 1 and 1.0"
  ok "$name: find_package(vypak 1) and (vypak 1.0) accepted; 1.1, 2.0 and 0.1 refused"
}

echo "--- Linux"
build_sdk native
prefix=$work/native
lib=$prefix/lib/libvypak.so.$version
[ -f "$lib" ] || fail "$lib is missing"
[ "$(readlink "$prefix/lib/$soname")" = "libvypak.so.$version" ] || fail "$soname does not link to libvypak.so.$version"
[ "$(readlink "$prefix/lib/libvypak.so")" = "$soname" ] || fail "libvypak.so does not link to $soname"
actual=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$actual" = "$soname" ] || fail "SONAME is '$actual', not $soname"
ok "installed libvypak.so.$version has SONAME $soname and its links"
bash tests/exports/check_so.sh "$lib" tests/exports/exports.txt

cmake -S examples/consumer -B "$work/consumer-native" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-native" >/dev/null
grep -q "vypak_DIR:PATH=$prefix/lib/cmake/vypak" "$work/consumer-native/CMakeCache.txt" ||
  fail "the consumer found another vypak package than the moved install"
"$work/consumer-native/vypak_consumer" "$work/source.bin" "$work/native-cmake.vypak"
ok "consumer built with find_package against the moved install runs"
check_version_refused native -DCMAKE_PREFIX_PATH="$prefix"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[ "$(pkg-config --modversion vypak)" = "$version" ] || fail "pkg-config does not give version $version"
# shellcheck disable=SC2046 # the flags are meant to split
# As the README builds it: the run path from the package's libdir.
cc -Wall -Werror -o "$work/consumer-pc" examples/consumer/consumer.c $(pkg-config --cflags --libs vypak) \
  -Wl,-rpath,"$(pkg-config --variable=libdir vypak)"
env -u LD_LIBRARY_PATH "$work/consumer-pc" "$work/source.bin" "$work/native-pc.vypak" ||
  fail "the consumer built with pkg-config flags and its run path does not start"
unset PKG_CONFIG_PATH
ok "consumer built with pkg-config flags ($(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs vypak)) and run path runs"

tarball=$(ls "$BUILD_ROOT"/sdk-native/packages/vypak-$version-Linux-*.tar.gz)
native_files=(include/vypak.h lib/libvypak.so "lib/$soname" "lib/libvypak.so.$version" lib/libvypak.a
              lib/cmake/vypak/vypakConfig.cmake lib/cmake/vypak/vypakConfigVersion.cmake
              lib/cmake/vypak/vypakTargets.cmake lib/cmake/vypak/vypakTargets-release.cmake
              lib/pkgconfig/vypak.pc lib/pkgconfig/vypak-static.pc share/doc/vypak/LICENSE share/doc/vypak/NEWS share/doc/vypak/README.md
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
python_files=(__init__.py _files.py _format.py _functions.py _locks.py _native.py _reader.py _strings.py errors.py
              item.py py.typed _version.py)
native_files+=("${python_files[@]/#/share/vypak/python/vypak/}" "share/vypak/python/vypak/$soname")
tar tzf "$tarball" | check_listing "$tarball" "${native_files[@]}"
mkdir -p "$work/unpacked-native"
tar xzf "$tarball" -C "$work/unpacked-native"
unpacked=$(echo "$work"/unpacked-native/*)

# Does a Linux program load libvypak.so, or is it linked statically as a whole?
linked_how() {  # program
  if ! readelf -d "$1" | grep -q NEEDED; then
    echo static
  elif readelf -d "$1" | grep -q 'NEEDED.*libvypak'; then
    echo shared
  else
    echo libvypak
  fi
}
# C consumers linked from the tar.gz's static library with pkg-config: the
# compiler's link flags, pkg-config's arguments ("-" for none), the module,
# and how the program must come out (static: no shared library at all;
# libvypak: libvypak.a linked in, the system's libraries shared).
n=0
while read -r link pcargs module expect; do
  n=$((n + 1))
  [ "$link" = - ] && link=
  [ "$pcargs" = - ] && pcargs=
  # shellcheck disable=SC2086,SC2046 # the flags are meant to split
  gcc -Wall -Werror $link -o "$work/consumer-static-$n" examples/consumer/consumer.c \
    $(PKG_CONFIG_PATH=$unpacked/lib/pkgconfig pkg-config $pcargs --cflags --libs "$module") ||
    fail "gcc $link with pkg-config $pcargs $module does not link"
  [ "$(linked_how "$work/consumer-static-$n")" = "$expect" ] ||
    fail "gcc $link with pkg-config $pcargs $module gives a program linked $(linked_how "$work/consumer-static-$n"), not $expect"
  env -u LD_LIBRARY_PATH "$work/consumer-static-$n" "$work/source.bin" "$work/native-static-$n.vypak" >/dev/null ||
    fail "the consumer linked by gcc $link with pkg-config $pcargs $module does not run"
  ok "gcc ${link:+$link }\$(pkg-config ${pcargs:+$pcargs }--cflags --libs $module) from the tar.gz: linked $expect, runs"
done <<'CASES'
-static --static vypak static
-static - vypak-static static
- - vypak-static libvypak
- --static vypak-static libvypak
CASES
cmake -S examples/consumer -B "$work/consumer-native-static" -G Ninja -DCMAKE_PREFIX_PATH="$unpacked" \
  -DVYPAK_LIBRARY=vypak_static >/dev/null
cmake --build "$work/consumer-native-static" >/dev/null
[ "$(linked_how "$work/consumer-native-static/vypak_consumer")" = libvypak ] ||
  fail "the CMake consumer of vypak::vypak_static loads the shared library"
env -u LD_LIBRARY_PATH "$work/consumer-native-static/vypak_consumer" "$work/source.bin" \
  "$work/native-cmake-static.vypak" >/dev/null || fail "the CMake consumer of vypak::vypak_static does not run"
ok "a C consumer built with CMake against vypak::vypak_static of the tar.gz links libvypak.a in and runs"
# A program with a vypak::Item of its own, linked with an installed
# libvypak.a (the program's object first, so that its copies of inline
# functions are the ones a linker keeps), fails allocations inside the
# library: the library's items never meet the program's destructor.  The
# archive shares no defined name with the program.
check_clash() {  # label, archive, include folder, nm, C++ compiler and flags, runner...
  local label=$1 archive=$2 include=$3 nm=$4 cxx=$5 dir=$work/clash-$1 shared
  shift 5
  mkdir -p "$dir"
  # shellcheck disable=SC2086 # the compiler's flags are meant to split
  $cxx -O0 -std=c++17 -Wall -Werror -DVYPAK_STATIC -I"$include" -c tests/consumers/clash/clash.cpp \
    -o "$dir/clash.o" || fail "$label: the clash program does not compile"
  # shellcheck disable=SC2086
  $cxx -o "$dir/vypak_clash.exe" "$dir/clash.o" "$archive" || fail "$label: the clash program does not link"
  shared=$(comm -12 <("$nm" -g --defined-only "$dir/clash.o" | awk 'NF == 3 {print $3}' | sort -u) \
                    <("$nm" -g --defined-only "$archive" | awk 'NF == 3 {print $3}' | sort -u) | grep vypak || true)
  [ -z "$shared" ] || fail "$label: the program and libvypak.a both define $(echo $shared)"
  (cd "$dir" && "$@" ./vypak_clash.exe clash.vypak) ||
    fail "$label: the library's items met the program's own vypak::Item"
  ok "$label: a program with its own vypak::Item and failing allocations links libvypak.a; each keeps its own"
}
check_clash native "$unpacked/lib/libvypak.a" "$unpacked/include" nm g++ env -u LD_LIBRARY_PATH
# A debug build of the static library, where nothing of the library is
# inlined into its callers.
cmake -S . -B "$BUILD_ROOT/static-debug" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=OFF \
  -DVYPAK_BUILD_TESTS=OFF -DVYPAK_BUILD_TOOLS=OFF -DVYPAK_BUILD_EXAMPLES=OFF -DVYPAK_BUILD_DOCS=OFF \
  -DVYPAK_PACKAGE=OFF >/dev/null
cmake --build "$BUILD_ROOT/static-debug" -j "$jobs" >/dev/null
rm -rf "$work/static-debug"
cmake --install "$BUILD_ROOT/static-debug" --prefix "$work/static-debug" >/dev/null
bash tests/exports/check_archive.sh "$work/static-debug/lib/libvypak.a" tests/exports/exports.txt nm
check_clash native-debug "$work/static-debug/lib/libvypak.a" "$work/static-debug/include" nm g++ env -u LD_LIBRARY_PATH
# The Python package of the install tree runs with its own copy of the library.
mkdir -p "$work/python-check"
(cd "$work/python-check" && env -u VYPAK_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$prefix/share/vypak/python" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, vypak
with vypak.create_from_bytes(b"raw", "py.vypak", overwrite=True) as item:
    item["k"] = "v"
    item.save()
with vypak.open("py.vypak") as item:
    assert item["k"] == "v" and item.raw_bytes() == b"raw"
assert vypak._library()._name.startswith(sys.argv[1]), vypak._library()._name
' "$prefix/share/vypak/python/vypak/") || fail "the installed Python package does not work"
ok "the installed Python package works with its bundled library"
if [ "$with_tool" = 1 ]; then
  env -u LD_LIBRARY_PATH "$work"/unpacked-native/*/bin/vypak --help >/dev/null ||
    fail "the unpacked tool does not run"
  ok "the tool from the tar.gz finds the library beside it through its run path"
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
  for pair in "FileVersion=$version" "ProductVersion=$version" "ProductName=VyPak" \
              "FileDescription=VyPak quarantine package library"; do
    [ "$(version_value "${pair%%=*}")" = "${pair#*=}" ] || fail "VERSIONINFO lacks $pair"
  done
  grep -qx CompanyName <<<"$info" && fail "VERSIONINFO names a company"
  ok "$name: vypak.dll has VERSIONINFO: $(version_value FileDescription), file and product version $version, no company"
  [ -f "$prefix/lib/vypak.dll.a" ] && [ -f "$prefix/lib/vypak.def" ] && [ -f "$prefix/lib/vypak.lib" ] ||
    fail "an import library or the .def is missing"
  if [ "$with_tool" = 1 ]; then
    info=$(strings -e l "$prefix/bin/vypak.exe")
    for pair in "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=vypak.exe"; do
      [ "$(version_value "${pair%%=*}")" = "${pair#*=}" ] || fail "vypak.exe's VERSIONINFO lacks $pair"
    done
    manifest=$(strings "$prefix/bin/vypak.exe" | tr -d ' \n')
    grep -q '<activeCodePage[^>]*>UTF-8</activeCodePage>' <<<"$manifest" &&
      grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest" ||
      fail "vypak.exe's manifest does not declare the UTF-8 code page and long-path awareness"
    ok "$name: vypak.exe has VERSIONINFO $version and a manifest with the UTF-8 code page and long paths"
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

  zipfile=$BUILD_ROOT/sdk-$name/packages/vypak-$version-$name.zip
  win_files=(bin/vypak.dll include/vypak.h lib/vypak.dll.a lib/vypak.def lib/vypak.lib lib/libvypak.a
             lib/cmake/vypak/vypakConfig.cmake lib/cmake/vypak/vypakConfigVersion.cmake
             lib/cmake/vypak/vypakTargets.cmake lib/cmake/vypak/vypakTargets-release.cmake
             lib/pkgconfig/vypak.pc lib/pkgconfig/vypak-static.pc LICENSE NEWS README.md THIRD-PARTY-NOTICES.txt
             doc/format.md doc/vypak.magic doc/vypak.ksy doc/vypak.yar)
  [ "$with_tool" = 1 ] && win_files+=(bin/vypak.exe)
  mapfile -t -O "${#win_files[@]}" win_files < <(reference_files "$BUILD_ROOT/sdk-$name" doc/html)
  check_documents "$prefix" "$BUILD_ROOT/sdk-$name" doc doc ""
  win_files+=("${python_files[@]/#/python/vypak/}" python/vypak/vypak.dll)
  unzip -l "$zipfile"
  unzip -Z1 "$zipfile" | check_listing "$zipfile" "${win_files[@]}"
  mkdir -p "$work/unpacked-$name"
  unzip -q "$zipfile" -d "$work/unpacked-$name"
  sdk=$work/unpacked-$name/vypak-$version-$name
  head -1 "$sdk/README.md" | grep -q 'SDK for Windows' || fail "$name: the zip's README.md is not the SDK's"
  # The notices of the MinGW-w64 runtime parts linked into the DLL and the tool.
  for pair in "libstdc++=libstdc++" "libgcc=GCC RUNTIME LIBRARY EXCEPTION" "winpthreads=winpthreads/*" \
              "C runtime=mingw-w64-crt/" "GPL-3=GNU GENERAL PUBLIC LICENSE"; do
    grep -qF "${pair#*=}" "$sdk/THIRD-PARTY-NOTICES.txt" ||
      fail "$name: THIRD-PARTY-NOTICES.txt has no notice of ${pair%%=*}"
  done
  ok "$name: THIRD-PARTY-NOTICES.txt has the notices of libstdc++, libgcc, winpthreads and the MinGW-w64 C runtime"

  # The zip's libvypak.a linked into consumers with MinGW (-static, so that
  # the MinGW runtime is linked in too): with pkg-config --static vypak, with
  # vypak-static, and with CMake's vypak::vypak_static.  Each runs under Wine
  # in a folder without vypak.dll, and imports no vypak.dll.
  local static_dir=$work/$name-static module pcargs program
  mkdir -p "$static_dir"
  for pair in --static=vypak -=vypak-static; do
    pcargs=${pair%%=*} module=${pair#*=}
    [ "$pcargs" = - ] && pcargs=
    program=$static_dir/consumer-$module.exe
    # shellcheck disable=SC2086,SC2046
    "$triple-gcc" -Wall -Werror -static -o "$program" examples/consumer/consumer.c \
      $(PKG_CONFIG_PATH=$sdk/lib/pkgconfig PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig pkg-config $pcargs --cflags --libs "$module") ||
      fail "$name: MinGW with pkg-config $pcargs $module does not link"
    "$triple-objdump" -p "$program" | grep -qi 'DLL Name: vypak.dll' &&
      fail "$name: the consumer linked with pkg-config $pcargs $module imports vypak.dll"
    (cd "$static_dir" && wine "./$(basename "$program")" ../source.bin "../$name-static-$module.vypak" >/dev/null) ||
      fail "$name: the consumer linked with pkg-config $pcargs $module does not run under Wine"
    ok "$name: MinGW -static \$(pkg-config ${pcargs:+$pcargs }--cflags --libs $module) from the zip links libvypak.a; runs under Wine without the DLL"
  done
  cmake -S examples/consumer -B "$static_dir/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_FIND_ROOT_PATH="$sdk" -DVYPAK_LIBRARY=vypak_static >/dev/null
  cmake --build "$static_dir/cmake" >/dev/null
  "$triple-objdump" -p "$static_dir/cmake/vypak_consumer.exe" | grep -qi 'DLL Name: vypak.dll' &&
    fail "$name: the CMake consumer of vypak::vypak_static imports vypak.dll"
  (cd "$static_dir/cmake" && wine ./vypak_consumer.exe ../../source.bin "../../$name-cmake-static.vypak" >/dev/null) ||
    fail "$name: the CMake consumer of vypak::vypak_static does not run under Wine"
  ok "$name: a consumer built with CMake against vypak::vypak_static of the zip runs under Wine without the DLL"
  local symbol_prefix=
  [ "$name" = win32 ] && symbol_prefix=_
  bash tests/exports/check_archive.sh "$sdk/lib/libvypak.a" tests/exports/exports.txt "$triple-nm" $symbol_prefix
  check_clash "$name" "$sdk/lib/libvypak.a" "$sdk/include" "$triple-nm" "$triple-g++-posix -static" wine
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

echo "--- Debian packages"
deb_build=$BUILD_ROOT/deb
configure_and_build "$deb_build" -DVYPAK_DEBIAN=ON -DCMAKE_INSTALL_PREFIX=/usr
package_builds+=("$deb_build")
# First into another folder, with no packages of a plain cpack run left in
# the build folder, then as usual; the two make the same files.
rm -rf "$deb_build/packages" "$work/deb-elsewhere"
(cd "$deb_build" && cpack -G DEB -B "$work/deb-elsewhere" >/dev/null) ||
  fail "cpack -G DEB -B <folder> does not make the Debian packages"
(cd "$deb_build" && cpack >/dev/null) || fail "cpack does not make the Debian packages"
compare_packages "$deb_build/packages" "$work/deb-elsewhere"
[ "${#differ[@]}" = 0 ] || fail "cpack -B made other .debs than cpack: ${differ[*]}"
ok "cpack -G DEB -B <folder> makes the same four .debs as cpack"
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
debs=()
for pair in $libpkg=$arch libvypak-dev=$arch vypak=$arch python3-vypak=all; do
  deb=$deb_build/packages/${pair%%=*}_$version-1_${pair#*=}.deb
  [ -f "$deb" ] || fail "no $(basename "$deb")"
  debs+=("$deb")
done
[ "$(ls "$deb_build"/packages/*.deb | wc -l)" = 4 ] || fail "cpack made other Debian packages than the four"
# What each package must hold (a path, or a pattern for grep -x).
deb_holds() {  # package file, paths...
  local deb=$1 listing f
  shift
  listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
  for f in "$@"; do
    grep -qx "$f" <<<"$listing" || fail "$(basename "$deb") lacks $f"
  done
}
lib=/usr/lib/$multiarch
deb_holds "${debs[0]}" "$lib/$soname" "$lib/libvypak.so.$version" \
  "/usr/share/doc/$libpkg/copyright" "/usr/share/doc/$libpkg/changelog.Debian.gz"
deb_holds "${debs[1]}" /usr/include/vypak.h "$lib/libvypak.so" "$lib/libvypak.a" "$lib/pkgconfig/vypak.pc" \
  "$lib/pkgconfig/vypak-static.pc" "$lib/cmake/vypak/vypakConfig.cmake" /usr/share/man/man3/VyPakOpenItem.3.gz \
  /usr/share/doc/libvypak-dev/copyright /usr/share/doc/libvypak-dev/html/index.html /usr/share/vypak/vypak.magic
[ "$with_tool" = 1 ] && deb_holds "${debs[2]}" /usr/bin/vypak /usr/share/man/man1/vypak.1.gz \
  /usr/share/bash-completion/completions/vypak /usr/share/zsh/site-functions/_vypak /usr/share/doc/vypak/copyright /usr/share/doc/vypak/NEWS
deb_holds "${debs[3]}" /usr/lib/python3/dist-packages/vypak/__init__.py /usr/share/doc/python3-vypak/copyright
dpkg-deb -c "${debs[3]}" | grep -q 'libvypak\.so' && fail "python3-vypak bundles a copy of the library"
[ "$(dpkg-deb -f "${debs[0]}" Depends | grep -c 'libstdc++6')" = 1 ] || fail "$libpkg does not depend on libstdc++6"
# The development package needs this very build's library; the tool and
# the module any library of the major version that has every symbol they
# use, which the symbols file dates.
dpkg-deb -f "${debs[1]}" Depends | grep -qF "$libpkg (= $version-1)" ||
  fail "libvypak-dev does not depend on $libpkg (= $version-1)"
for deb in "${debs[@]:2}"; do
  dpkg-deb -f "$deb" Depends | grep -qF "$libpkg (>= $version)" ||
    fail "$(basename "$deb") does not depend on $libpkg (>= $version)"
done
ok "the four Debian packages hold their files; the others depend on $libpkg"
# The symbols file of the library's package lists every export of the
# library it holds, each with its version node.
dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./symbols > "$work/symbols" ||
  fail "$libpkg has no symbols file"
head -1 "$work/symbols" | grep -qx "$soname $libpkg #MINVER#" || fail "the symbols file is not of $soname in $libpkg"
dpkg-deb --fsys-tarfile "${debs[0]}" | tar -xO ".$lib/libvypak.so.$version" > "$work/packaged.so"
diff <(sed -nE 's/^ (\S+) .*/\1/p' "$work/symbols" | sort) \
     <(nm -D --defined-only "$work/packaged.so" |
       awk '$2 == "A" {print $3 "@" $3; next} {sub("@@", "@", $3); print $3}' | sort) ||
  fail "the symbols file and the exports of the packaged library differ (< symbols file, > library)"
ok "$libpkg's symbols file lists the $(grep -c '^ ' "$work/symbols") versioned exports of $soname"
# The library and its development files install beside another
# architecture's; the tool serves every architecture; the Python package is
# for all, with no Multi-Arch field (dpkg-deb shows "no").
i=0
for pair in libs=same libdevel=same utils=foreign python=no; do
  for field in Section=${pair%%=*} Multi-Arch=${pair#*=}; do
    value=$(dpkg-deb -f "${debs[$i]}" "${field%%=*}")
    [ "$value" = "${field#*=}" ] || fail "$(basename "${debs[$i]}") has ${field%%=*} '$value', not '${field#*=}'"
  done
  i=$((i + 1))
done
ok "Multi-Arch: same for $libpkg and libvypak-dev, foreign for vypak, none for python3-vypak"
lintian --fail-on error "${debs[@]}" > "$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
ok "lintian reports no error ($(grep -c '^W:' "$work/lintian.txt" || true) warnings)"
# apt resolves their dependencies on this system, as on a fresh Debian 12.
apt-get install -s "${debs[@]}" > "$work/apt.txt" 2>&1 || { cat "$work/apt.txt" >&2; fail "apt cannot install them"; }
[ "$(grep -c '^Conf ' "$work/apt.txt")" -ge 4 ] || fail "apt would not configure the four packages"
ok "apt install ./*.deb resolves (simulated): $(grep '^Inst ' "$work/apt.txt" | awk '{print $2}' | tr '\n' ' ')"
# Unpacked together by dpkg into a fresh root with a database of its own:
# dpkg refuses files that two packages both hold.
root_dir=$work/deb-root
mkdir -p "$root_dir/var/lib/dpkg/info" "$root_dir/var/lib/dpkg/updates"
touch "$root_dir/var/lib/dpkg/status"
dpkg --root="$root_dir" --force-depends --unpack "${debs[@]}" >/dev/null ||
  fail "dpkg cannot unpack the packages into a fresh root"
rlib=$root_dir$lib
[ "$(readelf -d "$rlib/libvypak.so.$version" | grep -c RUNPATH)" = 0 ] || fail "$soname has a run path"
file -b "$rlib/libvypak.so.$version" | grep -q ', stripped' || fail "$soname is not stripped"
run_root() { env -u LD_LIBRARY_PATH LD_LIBRARY_PATH="$rlib" "$@"; }
if [ "$with_tool" = 1 ]; then
  file -b "$root_dir/usr/bin/vypak" | grep -q ', stripped' || fail "the packaged vypak is not stripped"
  # In a folder of its own: the tool's package has a digest field too.
  mkdir -p "$work/deb-tool"
  run_root "$root_dir/usr/bin/vypak" pack "$work/source.bin" "$work/deb-tool/p.vypak" >/dev/null &&
    run_root "$root_dir/usr/bin/vypak" verify "$work/deb-tool/p.vypak" >/dev/null ||
    fail "the packaged tool cannot pack and verify"
  ok "the packaged tool packs and verifies with the packaged library"
fi
(cd "$work" && run_root env -u VYPAK_LIBRARY PYTHONPATH="$root_dir/usr/lib/python3/dist-packages" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, vypak
assert vypak.__file__.startswith(sys.argv[1]), vypak.__file__
with vypak.create_from_bytes(b"raw", "deb-py.vypak", overwrite=True) as item:
    item["k"] = "v"
    item.save()
with vypak.open("deb-py.vypak") as item:
    assert item["k"] == "v" and item.raw_bytes() == b"raw"
' "$root_dir/usr/lib/python3/dist-packages/vypak/") || fail "the packaged Python module does not work"
rm -f "$work/deb-py.vypak"
ok "the packaged Python module works with the system's (packaged) library"
export PKG_CONFIG_PATH=$rlib/pkgconfig
# The flags of each module as the installed package gives them (its files
# read where they are installed): none for the system's folders, which the
# compiler searches anyway and where an -I would change the order of the
# system's own headers.
while read -r module pcargs want; do
  [ "$pcargs" = - ] && pcargs=
  # shellcheck disable=SC2086
  flags=$(pkg-config --define-variable=pcfiledir="$lib/pkgconfig" $pcargs --cflags --libs "$module" | xargs)
  [ "$flags" = "$want" ] ||
    fail "pkg-config $pcargs --cflags --libs $module of the installed package gives '$flags', not '$want'"
done <<CASES
vypak - -lvypak
vypak --static -DVYPAK_STATIC -lvypak -lstdc++ -lm
vypak-static - -DVYPAK_STATIC $lib/libvypak.a -lstdc++ -lm
vypak-static --static -DVYPAK_STATIC $lib/libvypak.a -lstdc++ -lm
CASES
ok "pkg-config of the installed vypak.pc and vypak-static.pc gives no -I or -L for the system's folders"
# Consumers of the files in the fresh root: their prefix moved there.
pkg-config() { command pkg-config --define-variable=prefix="$root_dir/usr" "$@"; }
# shellcheck disable=SC2046
gcc -Wall -Werror -o "$work/deb-consumer-pc" examples/consumer/consumer.c $(pkg-config --cflags --libs vypak)
run_root "$work/deb-consumer-pc" "$work/source.bin" "$work/deb-pc.vypak" >/dev/null ||
  fail "the consumer built with the packaged vypak.pc does not run"
# shellcheck disable=SC2046
gcc -Wall -Werror -static -o "$work/deb-consumer-static" examples/consumer/consumer.c \
  $(pkg-config --static --cflags --libs vypak)
[ "$(linked_how "$work/deb-consumer-static")" = static ] || fail "the static consumer of the packages is not static"
"$work/deb-consumer-static" "$work/source.bin" "$work/deb-static.vypak" >/dev/null ||
  fail "the static consumer built from the packages does not run"
unset -f pkg-config
unset PKG_CONFIG_PATH
for library in vypak vypak_static; do
  cmake -S examples/consumer -B "$work/deb-consumer-$library" -G Ninja -DCMAKE_PREFIX_PATH="$root_dir/usr" \
    -DVYPAK_LIBRARY=$library >/dev/null
  cmake --build "$work/deb-consumer-$library" >/dev/null
  grep -q "vypak_DIR:PATH=$rlib/cmake/vypak" "$work/deb-consumer-$library/CMakeCache.txt" ||
    fail "the CMake consumer found another vypak package than the unpacked one"
  run_root "$work/deb-consumer-$library/vypak_consumer" "$work/source.bin" "$work/deb-cmake-$library.vypak" >/dev/null ||
    fail "the CMake consumer of the packaged vypak::$library does not run"
done
ok "consumers built from the packages' files run: pkg-config (shared, and gcc -static), CMake (vypak::vypak, vypak::vypak_static)"

for p in "$work"/*.vypak; do
  cmp -s "$p" "$work/native-cmake.vypak" || fail "$(basename "$p") differs from native-cmake.vypak"
done
ok "every consumer wrote the same package bytes on every platform"

# Each build of the leg again, in a folder of another path and length, with
# the same arguments and SOURCE_DATE_EPOCH: the same package files.
echo "--- Reproducibility"
started=$SECONDS
for first in "${package_builds[@]}"; do
  name=$(basename "$first")
  second=$BUILD_ROOT/reproduce/another-folder/$name
  arguments=()
  [ ! -f "$work/arguments-$name" ] || mapfile -d '' -t arguments < "$work/arguments-$name"
  rm -rf "$second"
  configure_and_build "$second" "${arguments[@]}"
  (cd "$second" && cpack >/dev/null)
  compare_packages "$first/packages" "$second/packages"
done
[ "${#differ[@]}" = 0 ] || fail "two builds in two folders made different package files: ${differ[*]}"
rm -rf "$BUILD_ROOT/reproduce"
ok "the package files of a second build of ${package_builds[*]##*/} in another folder are byte for byte the same" \
   "($((SECONDS - started)) s)"
echo "install: all checks passed"
