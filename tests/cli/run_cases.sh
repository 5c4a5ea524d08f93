#!/usr/bin/env bash
# Runs the vypak tool through a table of cases and compares what it prints
# and the exit status with the table.
#
#   run_cases.sh CASES FIXTURE_DIR... -- [EMULATOR] TOOL
#
# Every fixture is put into one fresh working folder (NAME.hex as the
# package NAME.vypak, other files as they are), and the rows run there in
# order, so later rows see the files earlier rows wrote.  A row is
#
#   name | arguments | exit status | stdout | stderr
#
# Arguments are shell words.  Arguments starting with ! are a shell command
# instead, run with $VYPAK naming the tool (for files and pipes).  stdout
# and stderr: empty means nothing printed, * anything, ~TEXT contains TEXT,
# @FILE equals FILE byte for byte (stdout only), otherwise the whole output;
# \n and other backslash escapes are read as printf %b does.  Text output is
# compared without CR, since Windows programs end lines with CRLF.  Rows
# named native:... use what only a POSIX system has (/dev/full, FIFOs) and
# are skipped when VYPAK_TARGET_SYSTEM, the system the tool is built for
# (this machine's by default), is Windows.
#
# Shell rows may run `as_reader FILE ARGUMENT...`: the tool with the
# arguments, while FILE may be read but not written.  Natively that runs
# the tool as an unprivileged user (root ignores file modes) with FILE left
# as root's; under Wine, where the read-only attribute does not stop root,
# while the program $VYPAK_HOLD_FILE holds FILE open sharing only reading.
# They may also run `temp_output PID FOLDER` (native only), which shows the
# temporary outputs a running vypak writes, and `in_pwd COMMAND...`, which
# shows the working folder's path as PWD.
set -u

cases=$(realpath "$1")
shift
fixture_dirs=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  fixture_dirs+=("$(realpath "$1")")
  shift
done
shift
tool=("$@")
# The program itself is last; the emulator, if any, comes before it.
tool[-1]=$(realpath "${tool[-1]}")
[ "${VYPAK_TARGET_SYSTEM:-$(uname -s)}" = Windows ] && windows=1 || windows=0
export WINEDEBUG=-all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Golden packages are kept as hex text: lines starting with a hex digit.
decode_hex() {
  local hex i
  hex=$(grep -E '^[0-9a-fA-F]' "$1" | tr -d ' \r\n')
  for ((i = 0; i < ${#hex}; i += 2)); do
    printf "\\x${hex:i:2}"
  done
}

for dir in "${fixture_dirs[@]}"; do
  for f in "$dir"/*; do
    case $f in
      *.hex) decode_hex "$f" >"$work/$(basename "$f" .hex).vypak" ;;
      *) cp "$f" "$work/" ;;
    esac
  done
done

trim() {
  local s=$1
  s=${s#"${s%%[![:space:]]*}"}
  s=${s%"${s##*[![:space:]]}"}
  printf '%s' "$s"
}

# matches ACTUAL_FILE EXPECTED
matches() {
  local file=$1 expected=$2 actual
  if [[ $expected == @* ]]; then
    cmp -s "$file" "$work/${expected:1}"
    return
  fi
  actual=$(tr -d '\r' <"$file")
  case $expected in
    '*') return 0 ;;
    '') [ -z "$actual" ] ;;
    '~'*) [[ $actual == *"$(printf '%b' "${expected:1}")"* ]] ;;
    *) [[ $actual == "$(printf '%b' "$expected")" ]] ;;
  esac
}

export VYPAK="${tool[*]}"
export VYPAK_EMULATOR="${tool[*]:0:${#tool[@]}-1}" VYPAK_EXE="${tool[-1]}"
as_reader() {
  local file=$1
  shift
  if [ -n "${VYPAK_HOLD_FILE:-}" ]; then
    $VYPAK_EMULATOR "$VYPAK_HOLD_FILE" "$file" "Z:${VYPAK_EXE//\//\\}" "$@"
  elif [ "$(id -u)" = 0 ]; then
    chmod 0644 "$file"
    setpriv --reuid=65534 --regid=65534 --clear-groups $VYPAK "$@"
  else
    chmod 0444 "$file"
    $VYPAK "$@"
  fi
}
export -f as_reader
# temp_output PID FOLDER [MIN_SIZE]: a path that opens each temporary output
# (an unnamed file or one in a private folder) that process PID has open
# in FOLDER and that holds more than MIN_SIZE bytes, one a line.
temp_output() {
  local fd target folder
  folder=$(realpath "$2")
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd") || continue
    case $target in
      "$folder/#"*" (deleted)" | "$folder/."*".vypak-tmp-"*/output)
        [ "$(stat -L -c %s "$fd" 2>/dev/null || echo 0)" -gt "${3:--1}" ] && echo "$fd" ;;
    esac
  done
}
export -f temp_output
# in_pwd COMMAND...: runs COMMAND with the working folder's path shown as
# PWD in what it prints (rows cannot hold a pipe); keeps its exit status.
in_pwd() {
  local status
  "$@" >.in_pwd.out 2>.in_pwd.err
  status=$?
  sed "s|$PWD|PWD|g" .in_pwd.out
  sed "s|$PWD|PWD|g" .in_pwd.err >&2
  rm -f .in_pwd.out .in_pwd.err
  return $status
}
export -f in_pwd
# The unprivileged user must be able to reach the files.
chmod 0755 "$work"
total=0
failed=0
skipped=0
cd "$work" || exit 2
while IFS='|' read -r name args status out err; do
  name=$(trim "$name")
  [ -z "$name" ] || [[ $name == \#* ]] && continue
  args=$(trim "$args")
  status=$(trim "$status")
  out=$(trim "$out")
  err=$(trim "$err")
  if [[ $name == native:* ]] && [ "$windows" -eq 1 ]; then
    skipped=$((skipped + 1))
    continue
  fi
  # Under a Linux emulator (qemu-user), its -L sysroot stands in for the
  # root folder that restore --to-origin walks down from: those rows, and
  # the ones that look at what they wrote (named walk:), run natively only.
  if [ -n "$VYPAK_EMULATOR" ] && [ "$windows" -eq 0 ] &&
     { [[ $args == *--to-origin* ]] || [[ $name == *walk:* ]]; }; then
    skipped=$((skipped + 1))
    continue
  fi
  total=$((total + 1))
  if [[ $args == !* ]]; then
    bash -c "${args:1}" >"$work/.out" 2>"$work/.err" </dev/null
  else
    eval "argv=($args)"
    "${tool[@]}" "${argv[@]}" >"$work/.out" 2>"$work/.err" </dev/null
  fi
  rc=$?
  problems=()
  [ "$rc" = "$status" ] || problems+=("exit status $rc, expected $status")
  matches "$work/.out" "$out" || problems+=("stdout differs, expected: $out")
  matches "$work/.err" "$err" || problems+=("stderr differs, expected: $err")
  if [ "${#problems[@]}" -gt 0 ]; then
    failed=$((failed + 1))
    echo "FAIL $name: $args"
    printf '  %s\n' "${problems[@]}"
    echo "  stdout was:"
    awk "{print \"    \" \$0}" "$work/.out" | head -40
    echo "  stderr was:"
    awk "{print \"    \" \$0}" "$work/.err" | head -20
  fi
done <"$cases"

echo "$total cases run, $failed failed, $skipped skipped here"
[ "$failed" -eq 0 ] && [ "$total" -gt 0 ]
