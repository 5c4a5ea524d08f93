#!/usr/bin/env bash
# Doxygen leg: renders the reference of include/vypak.h with docs/Doxyfile,
# where any warning is an error, and checks that every function, status code
# and type of the header has its documented entry, that each function sits in
# its family's group with a table of return values, and that the search, the
# example and the manual pages are there.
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
             printf '%s\n' VYPAK_API VYPAK_CALL VyPakStatus Item ItemFieldInfo \
                    VYPAK_INLINE VYPAK_VERSION_NUMBER VyPakStatusName) | sort)
if [ "$entries" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$entries") >&2 || true
  fail "documented entries differ (< expected, > rendered)"
fi
grep -q 'structItemFieldInfo.html' "$page" && [ -f "$html/structItemFieldInfo.html" ] ||
  fail "no page for ItemFieldInfo"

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

# A manual page for every function, resolving to the page of its family.
for f in $(cat tests/exports/exports.txt); do
  target=$(sed -n 's/^\.so //p' "$out/man/man3/$f.3" 2>/dev/null)
  [ -n "$target" ] && [ -f "$out/man/$target" ] || fail "no manual page for $f"
done
echo "doxygen: $(doxygen --version): no warnings; $(wc -l <<<"$entries") entries of vypak.h documented" \
     "($(wc -l < tests/exports/exports.txt) functions in $(ls "$html"/group__vypak_*.html | wc -l) families," \
     "each with its return values), search, example, manual pages; reference in $html/index.html"
