#!/usr/bin/env bash
# vypak.dll: an image of the given format (pei-i386 for 32-bit, pei-x86-64
# for 64-bit Windows), the listed functions by name with ordinals 1..13 in
# alphabetical order, no forwarders, and only KERNEL32 and msvcrt imported.
#
#   check_dll.sh DLL EXPORTS_TXT [OBJDUMP [FORMAT]]
set -euo pipefail
dll=$1 expected=$2 objdump=${3:-i686-w64-mingw32-objdump} format=${4:-pei-i386}
dump=$("$objdump" -p "$dll")
fail() { echo "check_dll: $*" >&2; exit 1; }

grep -q "file format $format\$" <<<"$dump" || fail "$dll is not a $format image"
grep -q 'Ordinal Base 1' <<<"$dump" || fail "ordinal base is not 1"
grep -qi 'forwarder' <<<"$dump" && fail "$dll has forwarded exports"

# [Ordinal/Name Pointer] rows list "[index] name" in name order; with base 1,
# the ordinal of row i is the position of its address in the table, which
# the .def fixes to the same alphabetical order.
names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | grep -E '^\s*\[ *[0-9]+\]' |
        sed -E 's/^\s*\[\s*([0-9]+)\]\s+(\S+).*/\2 \1/')
expect=$(sort "$expected" | awk '{print $1, NR-1}')
[ "$names" = "$expect" ] || fail "export names or ordinals differ:"$'\n'"$(diff <(echo "$expect") <(echo "$names"))"

# The system's core and C runtime only: nothing the library uses needs more.
allowed='^(KERNEL32|msvcrt)\.dll$'
while read -r name; do
  [[ $name =~ $allowed ]] || fail "$dll imports a DLL other than KERNEL32 and msvcrt: $name"
done < <(grep 'DLL Name:' <<<"$dump" | awk '{print $3}')
echo "$dll: $format, 13 exports with ordinals 1-13; imports: $(grep 'DLL Name:' <<<"$dump" | awk '{print $3}' | tr '\n' ' ')"
