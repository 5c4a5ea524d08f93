#!/usr/bin/env bash
# What a crash, a second writer or another user cannot do to vypak's files:
#
# - kill -9 at random moments of `pack` and `restore` of a 200 MiB file
#   leaves no file but the inputs and, at most, the whole output;
# - 4 programs running `set` of different fields on one package, 10 rounds
#   each, all succeed and every update is there at the end;
# - an unprivileged user swapping links in a folder that everyone may write
#   (not sticky) while root runs `pack --force` and `restore --force` into
#   it never makes root write or change root's file elsewhere, and a link of
#   theirs at the destination is refused.
#
#   durability_test.sh [EMULATOR...] TOOL
set -u
tool=("$@")
tool[-1]=$(realpath "${tool[-1]}")
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
failed=0
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}

# The files in the folder `kill` besides the inputs, one per line.
mkdir kill
head -c $((200 * 1024 * 1024)) /dev/urandom >kill/big.raw
"${tool[@]}" pack -q kill/big.raw kill/big.vypak --text origin=test >/dev/null || fail "the package to restore"
inputs=$'big.raw\nbig.vypak'
others() { ls -A kill | grep -vxF "$inputs"; }

# name | output | arguments
rows=(
  "pack|new.vypak|pack -q kill/big.raw kill/new.vypak --text origin=test"
  "restore|new.raw|restore -q kill/big.vypak kill/new.raw"
)
for row in "${rows[@]}"; do
  IFS='|' read -r name output args <<<"$row"
  read -ra argv <<<"$args"
  # Kills land anywhere in a run's time, and a little after.
  start=$(date +%s%N)
  "${tool[@]}" "${argv[@]}" >/dev/null || fail "$name: a whole run"
  span=$((($(date +%s%N) - start) / 1000000 * 11 / 10 + 1))
  rm -f "kill/$output"
  whole=0
  for round in $(seq 20); do
    # A run killed while it writes its coverage counters at its exit would
    # spoil the ones every other test adds to: its own go elsewhere.
    GCOV_PREFIX=$PWD/killed-counters "${tool[@]}" "${argv[@]}" >/dev/null 2>&1 &
    pid=$!
    pause=$((RANDOM * 32768 + RANDOM))
    pause=$((pause % span))
    sleep "$((pause / 1000)).$(printf '%03d' $((pause % 1000)))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    left=$(others)
    if [ -n "$left" ] && [ "$left" != "$output" ]; then
      fail "$name, round $round: left $(echo $left)"
    elif [ "$left" = "$output" ]; then
      # Whatever is there is whole.
      whole=$((whole + 1))
      if [ "$name" = pack ]; then
        "${tool[@]}" verify -q "kill/$output" >/dev/null || fail "$name, round $round: a damaged package"
      else
        cmp -s kill/big.raw "kill/$output" || fail "$name, round $round: a partial file"
      fi
    fi
    rm -f "kill/$output"
  done
  echo "$name: killed 20 times within ${span} ms, $whole times after the output was whole"
done

# Several programs changing one package.
printf 'x' >small.raw
"${tool[@]}" pack --no-digest small.raw shared.vypak --text origin=test >/dev/null
pids=()
for p in 1 2 3 4; do
  (
    for r in $(seq 10); do
      "${tool[@]}" set shared.vypak "p$p-r$r" --text "$p.$r" >/dev/null || exit 1
    done
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || fail "a program running set failed"
done
fields=$("${tool[@]}" info shared.vypak | grep -c '^  p[1-4]-r')
[ "$fields" -eq 40 ] || fail "concurrent set: $fields of 40 updates present"
"${tool[@]}" verify -q shared.vypak >/dev/null || fail "concurrent set: the package is damaged"

# Another user swapping links in a folder that everyone may write.
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
  echo "SKIP link swaps: they need root and setpriv"
else
  mkdir -m 0755 safe && mkdir -m 0777 open
  printf 'root only\n' >safe/victim && chmod 0600 safe/victim
  victim=$work/safe/victim
  printf 'small\n' >small.txt
  "${tool[@]}" pack small.txt small.vypak >/dev/null
  chmod 0755 "$work"
  # A link of theirs at the destination is refused.
  setpriv --reuid=65534 --regid=65534 --clear-groups ln -s "$victim" open/out
  err=$("${tool[@]}" restore small.vypak open/out --force 2>&1)
  rc=$?
  [ "$rc" -eq 2 ] && [[ $err == *"open/out: is a link that another user owns in a folder others may write"* ]] ||
    fail "a planted link: exit $rc, $err"
  # The attacker replaces every temporary output and the destination by a
  # link to the victim, as fast as it can.
  setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '
    while :; do
      for f in open/.*vypak-tmp-*; do
        [ -e "$f" ] || [ -L "$f" ] || continue
        rm -rf "$f"; ln -s "'"$victim"'" "$f"
      done
      rm -f open/out; ln -s "'"$victim"'" open/out 2>/dev/null
    done' &
  attacker=$!
  for round in $(seq 20); do
    "${tool[@]}" pack --force small.txt open/out >/dev/null 2>&1
    "${tool[@]}" restore --force small.vypak open/out >/dev/null 2>&1
  done
  kill "$attacker"
  wait "$attacker" 2>/dev/null
  [ "$(cat safe/victim)" = "root only" ] || fail "link swaps: the victim was written"
  [ "$(stat -c %a safe/victim)" = 600 ] || fail "link swaps: the victim's mode changed to $(stat -c %a safe/victim)"
  [ "$(stat -c %U safe/victim)" = root ] || fail "link swaps: the victim's owner changed"
fi

echo "$failed failed"
[ "$failed" -eq 0 ]
