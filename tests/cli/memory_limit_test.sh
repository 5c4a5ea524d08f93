#!/usr/bin/env bash
# A value that the file holds whole but that does not fit in the memory the
# process may have (3 GiB, of a sparse file, under a 1 GiB address space
# limit): every subcommand that reads the values says "not enough memory"
# with status 3 and exit 2, the verdict of the library's own open, and a
# listing that needs no value still lists the package.
#
#   memory_limit_test.sh TOOL LIBRARY_DRIVER
set -u
tool=$(realpath "$1")
library=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

# One field "big" of type 0 whose length is 3 GiB, after a raw file of one
# byte; the file is then made long enough to hold the value.
python3 -c '
import struct, sys
stored = lambda b: bytes(255 - x for x in b)
plain = (struct.pack("<4sIII", b"IFYV", 1, 1, 1) + b"r" + b"big".ljust(65, b"\0")
         + struct.pack("<Ii", 3 << 30, 0))
sys.stdout.buffer.write(stored(plain))' >huge.vypak || exit 2
truncate -s $((16 + 1 + 73 + (3 << 30))) huge.vypak || exit 2

verdict='vypak: huge.vypak: not enough memory (status 3)'
# name | command, run under the limit | exit status | stdout | stderr
rows=(
  "the library's open|$library read huge.vypak|0|package huge.vypak
status 3
end|"
  "info|$tool info huge.vypak|2||$verdict"
  "info --json|$tool info --json huge.vypak|2||$verdict"
  "get|$tool get huge.vypak big -o huge.out|2||$verdict"
  "verify|$tool verify huge.vypak|2||$verdict"
  "list --json|$tool list --json huge.vypak|2||$verdict"
  "list --field|$tool list huge.vypak --field big|2||$verdict"
  "set, which opens it through the library|$tool set huge.vypak note --text x|2||$verdict"
  "list, which needs no value|$tool list huge.vypak|0|huge.vypak	1	1|"
)
failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r -d '' name command status out err <<<"$row"
  err=${err%$'\n'}
  read -ra argv <<<"$command"
  actual_out=$( (ulimit -v 1048576 && exec "${argv[@]}") 2>err.txt)
  rc=$?
  actual_err=$(<err.txt)
  if [ "$rc" != "$status" ] || [ "$actual_out" != "$out" ] || [ "$actual_err" != "$err" ]; then
    failed=$((failed + 1))
    printf 'FAIL %s: exit %s (expected %s)\n  stdout: %s\n  stderr: %s\n' \
      "$name" "$rc" "$status" "$actual_out" "$actual_err"
  fi
done
[ ! -e huge.out ] || { failed=$((failed + 1)); echo "FAIL get left huge.out behind"; }
[ "$(stat -c %s huge.vypak)" -eq $((16 + 1 + 73 + (3 << 30))) ] ||
  { failed=$((failed + 1)); echo "FAIL the package changed"; }
echo "$failed failed"
[ "$failed" -eq 0 ]
