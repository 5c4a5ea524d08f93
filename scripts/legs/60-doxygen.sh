#!/usr/bin/env bash
# Doxygen leg: renders the reference of include/vypak.h with docs/Doxyfile,
# where any warning is an error, and checks that every function, status code
# and type of the header has its documented entry.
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

page=$out/html/vypak_8h.html
[ -f "$page" ] || { echo "doxygen: FAILED: no page for vypak.h" >&2; exit 1; }
entries=$(grep -o 'class="memtitle">.*</h2>' "$page" | sed -E 's/.*<\/span>([A-Za-z_0-9]+).*/\1/' | sort)
expected=$( (cat tests/exports/exports.txt
             grep -oE '^#define VYPAK_[A-Z_]+ [0-9]+' include/vypak.h | awk '{print $2}'
             printf '%s\n' VYPAK_API VYPAK_CALL VyPakStatus Item ItemFieldInfo \
                    VYPAK_INLINE VYPAK_VERSION_NUMBER VyPakStatusName) | sort)
if [ "$entries" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$entries") >&2 || true
  echo "doxygen: FAILED: documented entries differ (< expected, > rendered)" >&2
  exit 1
fi
grep -q 'structItemFieldInfo.html' "$page" && [ -f "$out/html/structItemFieldInfo.html" ] ||
  { echo "doxygen: FAILED: no page for ItemFieldInfo" >&2; exit 1; }
echo "doxygen: $(doxygen --version): no warnings; $(wc -l <<<"$entries") entries of vypak.h documented" \
     "($(wc -l < tests/exports/exports.txt) functions), reference in $out/html/index.html"
