#!/usr/bin/env bash
# Format tools leg: checks the magic entry (docs/vypak.magic, with file -m),
# the YARA rule (docs/vypak.yar) and the Kaitai Struct description
# (docs/vypak.ksy, compiled with the npm compiler pinned in tests/format to
# JavaScript, run with the pinned npm runtime, and to Python, run with the
# system's python3-kaitaistruct) against the library, through the vypak
# tool, on every golden package, the fuzzing seeds, packages the tool writes,
# packages whose header holds a save's mark (built from bytes, with and
# without a copy that counts) and files that are not packages.
set -euo pipefail
root=$(pwd)
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
work=$BUILD_ROOT/format-tools
fail() { echo "format-tools: FAILED: $*" >&2; exit 1; }
ok() { echo "format-tools: ok: $*"; }
for t in file yara node npm xxd od; do
  command -v "$t" >/dev/null || fail "$t is not installed"
done
# The system's Python, where python3-kaitaistruct puts its runtime.
python=/usr/bin/python3
"$python" -c 'import kaitaistruct' 2>/dev/null || fail "$python has no kaitaistruct module (python3-kaitaistruct)"

rm -rf "$work/files"
mkdir -p "$work/files"
cmake -S . -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVYPAK_BUILD_TESTS=OFF \
  -DVYPAK_BUILD_DOCS=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)" --target vypak_cli >/dev/null
vypak=$work/build/bin/vypak
files=$work/files

# The golden packages, from their hex text.
for hex in tests/fixtures/*.hex; do
  grep -v '^#' "$hex" | tr -d ' \n' | xxd -r -p > "$files/$(basename "$hex" .hex).vypak"
done
# Packages with damaged or unusual headers and field areas.
cp fuzz/corpus/open_package/seed-* "$files/"
# Headers that hold a save's mark, at the edges of recognition, and saves
# cut short with their copy and trailer, whole or spoilt in one way each.
python3 tests/format/marked_packages.py "$files/example94.vypak" "$files"
# Packages the tool writes: names and texts that are not UTF-8, a negative
# type, a raw file of 0 bytes, and a 17-byte package (16 bytes and one more).
printf 'x' > "$work/one"
: > "$work/empty"
"$vypak" pack "$work/one" "$files/written-odd.vypak" --field $'caf\xe9:-5=00ff10' \
  --text $'bad=\xff\xfe' --text 'note=set aside' >/dev/null
"$vypak" pack "$work/empty" "$files/written-empty-raw.vypak" --text 'a=b' >/dev/null
{ cat "$files/empty16.vypak"; printf '\377'; } > "$files/seventeen.vypak"
# A header announcing a raw file of 3,000,000,000 bytes, more than a parser
# can hold in one buffer, followed by a few bytes: damaged, not a crash.
python3 -c 'import struct, sys
h = struct.pack("<4sIII", b"IFYV", 1, 3000000000, 2) + b"raw"
sys.stdout.buffer.write(bytes(255 - b for b in h))' > "$files/raw-size-3e9.vypak"
# Files that are not packages.
: > "$files/not-empty-file"
head -c 8 "$files/example94.vypak" > "$files/not-ident-only"
head -c 15 "$files/example94.vypak" > "$files/not-header-cut"
head -c 16 "$files/example94.vypak" > "$files/not-header-only"
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.stdout.buffer.write(bytes(255 - b for b in d))' \
  "$files/example94.vypak" > "$files/not-plain-form"
printf 'IFYV\001\000\000\000 a text that starts like a plain header\n' > "$files/not-text"
cp "$root/LICENSE" "$files/not-license"

packages=0
others=0
for f in "$files"/*; do
  if "$vypak" check "$f" >/dev/null 2>&1; then packages=$((packages + 1)); else others=$((others + 1)); fi
done
[ "$packages" -gt 0 ] && [ "$others" -gt 0 ] || fail "the files hold no packages or no other files"
ok "$packages packages and $others other files in $files"

# The raw size and the field count that the header stores, complemented back.
header_value() {  # file, offset
  echo $((0xFFFFFFFF - $(od -An -tu4 --endian=little -j "$2" -N4 "$1")))
}
# ", unfinished save" when the header holds a save's mark: bit 31 of the
# version word, a stored byte 7 of 00 to 7F.
save_state() {
  if [ "$(od -An -tu1 -j 7 -N1 "$1")" -lt 128 ]; then echo ", unfinished save"; fi
}
plural() {  # count, noun
  if [ "$1" = 1 ]; then echo "1 $2"; else echo "$1 $2s"; fi
}

echo "--- magic"
for f in "$files"/*; do
  name=$(basename "$f")
  said=$(file -b -m docs/vypak.magic "$f" 2>"$work/file.err")
  [ ! -s "$work/file.err" ] || { cat "$work/file.err" >&2; fail "file -m warns about docs/vypak.magic"; }
  if "$vypak" check "$f" >/dev/null 2>&1; then
    expected="VyPak package$(save_state "$f"), raw file $(plural "$(header_value "$f" 8)" byte), $(plural "$(header_value "$f" 12)" field)"
    [ "$said" = "$expected" ] || fail "$name: file says '$said', expected '$expected'"
    mime=$(file -b --mime-type -m docs/vypak.magic "$f")
    [ "$mime" = application/x-vypak ] || fail "$name: MIME type '$mime'"
  else
    [[ $said != *VyPak* ]] || fail "$name is no package, yet file says '$said'"
  fi
  ok "$name: $said"
done

echo "--- YARA"
for f in "$files"/*; do
  name=$(basename "$f")
  said=$(yara docs/vypak.yar "$f" 2>"$work/yara.err")
  [ ! -s "$work/yara.err" ] || { cat "$work/yara.err" >&2; fail "yara warns about docs/vypak.yar"; }
  if "$vypak" check "$f" >/dev/null 2>&1; then
    [ "$said" = "vypak_package $f" ] || fail "$name is a package, yet yara says '$said'"
    ok "$name: matches vypak_package"
  else
    [ -z "$said" ] || fail "$name is no package, yet yara says '$said'"
    ok "$name: no match"
  fi
done

echo "--- Kaitai Struct"
# The compiler and runtime exactly as pinned, with their recorded checksums,
# and no install scripts run.  The compiler is the runtime's version: the
# Python output of a newer compiler refuses the system's runtime.
mkdir -p "$work/kaitai"
cp tests/format/package.json tests/format/package-lock.json "$work/kaitai/"
(cd "$work/kaitai" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null) ||
  fail "npm ci of tests/format failed"
node tests/format/kaitai_check.js docs/vypak.ksy "$vypak" "$work/kaitai" "$python" "$files"/* ||
  fail "a Kaitai parser disagrees with the library"
echo "format-tools: magic, YARA and Kaitai agree with the library on every file" \
     "($packages packages, $others other files)"
