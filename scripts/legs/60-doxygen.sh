#!/usr/bin/env bash
# Doxygen leg: renders the reference of include/vypak.h with docs/Doxyfile,
# where any warning is an error, and checks that every function, status code
# and type of the header has its documented entry, that each function sits in
# its family's group with a table of return values, that the search and the
# example are there, and that each function has a manual page of its own.
set -euo pipefail
: "${BUILD_ROOT:?BUILD_ROOT must name the build folder root}"
out=$BUILD_ROOT/docs
rm -rf "$out"
mkdir -p "$out"
warnings=$out/warnings.log
# The settings after the Doxyfile's own win: output folder, warnings to a log.
{
  cat docs/Doxyfile
  echo "OUTPUT_DIRECTORY = $out"
  echo "WARN_AS_ERROR = FAIL_ON_WARNINGS"
  echo "WARN_LOGFILE = $warnings"
} | doxygen - || { cat "$warnings" >&2; echo "doxygen: FAILED: doxygen reported errors" >&2; exit 1; }
if [ -s "$warnings" ]; then
  cat "$warnings" >&2
  echo "doxygen: FAILED: warnings" >&2
  exit 1
fi

html=$out/html
page=$html/vypak_8h.html
[ -f "$page" ] || { echo "doxygen: FAILED: no page for vypak.h" >&2; exit 1; }
fail() { echo "doxygen: FAILED: $*" >&2; exit 1; }
# The name of each documented entry of a page, one a line.
entries_of() { grep -o 'class="memtitle">.*</h2>' "$@" | sed -E 's/.*<\/span>([A-Za-z_0-9]+).*/\1/'; }

# Functions are documented on the page of their family, everything else on
# the header's page.
functions=$(entries_of "$html"/group__vypak_*.html | sort)
if [ "$functions" != "$(sort tests/exports/exports.txt)" ]; then
  diff <(sort tests/exports/exports.txt) <(echo "$functions") >&2 || true
  fail "the family pages document other functions than the exports (< expected, > rendered)"
fi
entries=$( (entries_of "$page"; echo "$functions") | sort)
expected=$( (cat tests/exports/exports.txt
             grep -oE '^#define VYPAK_[A-Z_]+ [0-9]+' include/vypak.h | awk '{print $2}'
             printf '%s\n' VYPAK_API VYPAK_CALL VyPakStatus VyPakItem VyPakItemFieldInfo Item ItemFieldInfo \
                    VYPAK_INLINE VYPAK_VERSION_NUMBER VyPakStatusName) | sort)
if [ "$entries" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$entries") >&2 || true
  fail "documented entries differ (< expected, > rendered)"
fi
grep -q 'structVyPakItemFieldInfo.html' "$page" && [ -f "$html/structVyPakItemFieldInfo.html" ] ||
  fail "no page for VyPakItemFieldInfo"

# Every function lists its statuses as a table of return values.
untabled=$(awk '/class="memtitle"/ { if (name != "" && !seen) print name
                                     name = $0; sub(/.*<\/span>/, "", name); sub(/\(.*/, "", name); seen = 0 }
                /class="retval"/ { seen = 1 }
                END { if (name != "" && !seen) print name }' "$html"/group__vypak_*.html)
[ -z "$untabled" ] || fail "no table of return values for: $(echo $untabled)"

[ -f "$html/search/search.js" ] || fail "no search index"
[ -f "$html/package_life_8c-example.html" ] || fail "no page for the example"
grep -q 'VyPakCreateFile' "$html/index.html" && grep -q 'vypak_example SOURCE WORKDIR' "$html/index.html" ||
  fail "the main page does not show the example program"

# Each function's own manual page, written from the XML output as the docs
# target writes it: it renders without a warning, with its name, the
# include, the prototype as the header declares it, the library to link,
# every status the header lists for it, and pages to see that exist.
python3 docs/manpages.py "$out/xml" "$out/man/man3" >/dev/null || fail "docs/manpages.py failed"
# The statuses of each function, from the @retval lines of the comment
# before its declaration: "NAME STATUS..." a line.
statuses=$(awk '/^\/\*\*/ { n = 0 }
                /@retval/ { for (i = 1; i <= NF; i++) if ($i == "@retval") list[n++] = $(i + 1) }
                /^VYPAK_API/ { name = $0; sub(/\(.*/, "", name); sub(/.* /, "", name)
                               line = name; for (i = 0; i < n; i++) line = line " " list[i]; print line; n = 0 }' \
           include/vypak.h)
section() {  # rendered page, section title: the section's lines
  awk -v title="$2" '$0 == title { on = 1; next } /^[A-Z]/ { on = 0 } on' <<<"$1"
}
for f in $(cat tests/exports/exports.txt); do
  man_page=$out/man/man3/$f.3
  [ -f "$man_page" ] && ! grep -q '^\.so ' "$man_page" || fail "no manual page of its own for $f"
  rendered=$(LANG=C LC_ALL=C MANWIDTH=80 man --warnings -l "$man_page" 2>"$out/man.err") ||
    fail "man -l $f.3 failed"
  [ ! -s "$out/man.err" ] || { cat "$out/man.err" >&2; fail "man -l $f.3 warns"; }
  for title in NAME SYNOPSIS DESCRIPTION "RETURN VALUE" "SEE ALSO"; do
    grep -qx "$title" <<<"$rendered" || fail "$f.3 has no $title section"
  done
  section "$rendered" NAME | grep -q "^ *$f - [A-Z]" || fail "$f.3: its NAME line does not name it"
  synopsis=$(section "$rendered" SYNOPSIS | tr -s ' \n' ' ')
  declared=$(grep "^VYPAK_API .* $f(" include/vypak.h | sed -E 's/^VYPAK_API //; s/ VYPAK_CALL / /')
  [[ $synopsis == *"#include <vypak.h>"* ]] || fail "$f.3: no #include <vypak.h> in the synopsis"
  [[ $synopsis == *"$declared"* ]] || fail "$f.3: the synopsis does not show '$declared'"
  [[ $synopsis == *"Link with -lvypak."* ]] || fail "$f.3: the synopsis does not say to link with -lvypak"
  expected=$(awk -v f="$f" '$1 == f { $1 = ""; print substr($0, 2) }' <<<"$statuses")
  [ -n "$expected" ] || fail "no @retval lines for $f in include/vypak.h"
  listed=$(section "$rendered" "RETURN VALUE" | awk '/^       [^ ]/ {print $1}' | tr '\n' ' ' | sed 's/ $//')
  [ "$listed" = "$expected" ] || fail "$f.3 lists the statuses '$listed', the header '$expected'"
  see=$(section "$rendered" "SEE ALSO" | grep -oE '[A-Za-z_.]+\(3\)' | sed 's/(3)$//')
  [ -n "$see" ] || fail "$f.3: SEE ALSO names no page"
  for other in $see; do
    [ -f "$out/man/man3/$other.3" ] || fail "$f.3: SEE ALSO names $other(3), which is not there"
  done
done
echo "doxygen: $(doxygen --version): no warnings; $(wc -l <<<"$entries") entries of vypak.h documented" \
     "($(wc -l < tests/exports/exports.txt) functions in $(ls "$html"/group__vypak_*.html | wc -l) families," \
     "each with its return values), search, example, a manual page for each function; reference in $html/index.html"
