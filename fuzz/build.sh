#!/usr/bin/env bash
# Builds the fuzz targets, or their replay drivers, in a folder of their own.
#
#   fuzz/build.sh OUT fuzz     clang, libFuzzer, AddressSanitizer and UBSan:
#                              OUT/open_package, OUT/table_model
#   fuzz/build.sh OUT replay   the same targets with the standalone driver,
#                              built by $CXX (g++ by default) with ASan and
#                              UBSan: OUT/open_package_replay, ...
#
# The library's sources are compiled with the in-memory test file layer, so
# the targets touch no disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?output folder}
mode=${2:-fuzz}
mkdir -p "$out"
targets=(open_package table_model)

sources=()
for f in "$root"/src/format/*.cpp "$root"/src/item/*.cpp "$root"/src/scan/*.cpp \
         "$root"/src/api/*.cpp; do
  [[ $(basename "$f") == dllmain.cpp ]] || sources+=("$f")
done
sources+=("$root/src/platform/memory_posix.cpp" "$root/src/platform/random_posix.cpp"
          "$root/tests/support/fake_file_system.cpp")

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -DVYPAK_STATIC
       -I"$root/include" -I"$root/src" -I"$root/tests/support" -I"$root/fuzz")
case $mode in
  fuzz)
    cxx=${FUZZ_CXX:-clang++}
    flags+=(-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    libflags=(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    suffix=""
    ;;
  replay)
    cxx=${CXX:-g++}
    flags+=(-fsanitize=address,undefined -fno-sanitize-recover=all)
    libflags=("${flags[@]:8}")
    suffix=_replay
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

# The library once, then one link per target.
objects=()
pids=()
for f in "${sources[@]}"; do
  obj="$out/$(basename "$(dirname "$f")")_$(basename "${f%.cpp}")$suffix.o"
  "$cxx" "${flags[@]:0:8}" "${libflags[@]}" -c "$f" -o "$obj" &
  pids+=($!)
  objects+=("$obj")
done
for p in "${pids[@]}"; do wait "$p"; done

for t in "${targets[@]}"; do
  if [[ $mode == fuzz ]]; then
    "$cxx" "${flags[@]}" "$root/fuzz/$t.cpp" "${objects[@]}" -o "$out/$t"
  else
    "$cxx" "${flags[@]}" "$root/fuzz/$t.cpp" "$root/fuzz/replay.cpp" "${objects[@]}" \
      -o "$out/$t$suffix"
  fi
done
echo "built ${targets[*]} ($mode) in $out"
