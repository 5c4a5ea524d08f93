#!/usr/bin/env bash
# File names beyond any one code page: the tool packs, lists and restores
# files whose names mix Cyrillic and CJK characters, and the files on disk
# carry exactly those names (under Wine, through vypak.exe's UTF-8 code page).
#
#   unicode_names.sh [EMULATOR] TOOL
set -euo pipefail
tool=("$@")
tool[-1]=$(realpath "${tool[-1]}")
# Wine reads the command line in the locale's character set.
export LC_ALL=C.UTF-8 WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "unicode names: FAILED: $*" >&2; exit 1; }

source=$'\u043e\u0442\u0447\u0451\u0442-\u6f22\u5b57.txt'        # отчёт-漢字.txt
package=$'\u043a\u0430\u0440\u0430\u043d\u0442\u0438\u043d-\u9694\u96e2.vypak'  # карантин-隔離.vypak
restored=$'\u0432\u043e\u0437\u0432\u0440\u0430\u0442-\u5fa9\u5143.txt'      # возврат-復元.txt
printf 'a file with a name of many scripts\n\001\377\n' > "$source"

"${tool[@]}" pack "$source" "$package" --text "origin=$source" >/dev/null || fail "pack"
[ -f "$package" ] || fail "no file named $package: $(ls)"
info=$("${tool[@]}" info "$package" | tr -d '\r') || fail "info"
grep -qF "package: $package" <<<"$info" || fail "info names another package: $info"
grep -qF "\"$source\"" <<<"$info" || fail "the origin field lost its characters: $info"
"${tool[@]}" restore "$package" "$restored" >/dev/null || fail "restore"
cmp "$source" "$restored" || fail "$restored differs from $source"
[ "$(ls | sort)" = "$(printf '%s\n' "$source" "$package" "$restored" | sort)" ] ||
  fail "other files than expected: $(ls)"
echo "unicode names: packed, listed and restored $source through $package"
