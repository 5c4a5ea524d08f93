#!/usr/bin/env bash
# Interrupts vypak while it packages and restores a 3 GiB file (sparse, so
# cheap to make): the signal arrives once the temporary output exists, and
# afterwards there must be no partial file under the final name, no
# temporary file, an old destination left whole, and the exit status of a
# program ended by that signal (130 for SIGINT).
#
#   interrupt_test.sh [EMULATOR...] TOOL
set -u
# The program itself is last; an emulator (qemu-user passes the signals on
# to the program it runs), if any, comes before it.
tool=("$@")
tool[-1]=$(realpath "${tool[-1]}")
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
# Job control: background jobs then get signals as programs started from a
# terminal do, instead of ignoring SIGINT.
set -m

truncate -s 3G big.raw
# A package of that size: header (raw size 3 GiB, one field) in stored
# form, the raw file area as a hole, then the field "t" = "hi" of type 1.
{
  printf '\xb6\xb9\xa6\xa9\xfe\xff\xff\xff\xff\xff\xff\x3f\xfe\xff\xff\xff'
} >big.vypak
truncate -s $((16 + 3 * 1024 * 1024 * 1024)) big.vypak
{
  printf '\x8b'
  printf '\xff%.0s' {1..64}
  printf '\xfd\xff\xff\xff\xfe\xff\xff\xff\x97\x96'
} >>big.vypak
printf 'the old destination\n' >old.txt
cp old.txt old.expected

failed=0
# name | signal | final file | arguments
cases=(
  "pack, SIGINT|INT|new.vypak|pack big.raw new.vypak --text origin=test"
  "pack, SIGTERM|TERM|new.vypak|pack big.raw new.vypak --text origin=test"
  "pack --force, SIGINT|INT|old.txt|pack big.raw old.txt --force --text origin=test"
  "restore, SIGINT|INT|new.raw|restore big.vypak new.raw"
  "restore, SIGHUP|HUP|new.raw|restore big.vypak new.raw"
  "restore --force, SIGINT|INT|old.txt|restore big.vypak old.txt --force"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name signal final args <<<"$row"
  read -ra argv <<<"$args"
  "${tool[@]}" "${argv[@]}" >out.txt 2>err.txt &
  pid=$!
  # Wait until the output is being written: the process holds it open, an
  # unnamed file of this folder or a file in a private folder.
  for _ in $(seq 2000); do
    writing=0
    for fd in /proc/"$pid"/fd/*; do
      case $(readlink "$fd") in
        "$work/#"*" (deleted)" | "$work/.$final.vypak-tmp-"*/output) writing=1 ;;
      esac
    done
    [ "$writing" -eq 1 ] && break
    sleep 0.01
  done
  kill -s "$signal" "$pid"
  wait "$pid" 2>/dev/null
  rc=$?
  problems=()
  expected=$((128 + $(kill -l "$signal")))
  [ "$rc" -eq "$expected" ] || problems+=("exit status $rc, expected $expected")
  if [ "$final" = old.txt ]; then
    cmp -s old.txt old.expected || problems+=("the old $final was changed")
  elif [ -e "$final" ]; then
    problems+=("$final exists ($(stat -c %s "$final") bytes)")
  fi
  leftovers=$(compgen -G '.*.vypak-tmp-*')
  [ -z "$leftovers" ] || problems+=("temporary files left: $leftovers")
  if [ "${#problems[@]}" -gt 0 ]; then
    failed=$((failed + 1))
    echo "FAIL $name: vypak $args"
    printf '  %s\n' "${problems[@]}" 
    sed 's/^/  stderr: /' err.txt
  fi
  rm -rf new.vypak new.raw .*.vypak-tmp-*
done
echo "${#cases[@]} interrupts sent, $failed failed"
[ "$failed" -eq 0 ]
