#!/usr/bin/env bash
# Checks the shell completion files and the manual page against the tool:
#   - the bash file, sourced, completes the subcommands, options and files;
#   - both files offer exactly the subcommands that `vypak --help` lists;
#   - every option the bash file offers is one the subcommand accepts;
#   - the zsh file is valid zsh;
#   - the manual page describes every subcommand and every option.
#
#   completion_test.sh COMPLETION_DIR TOOL MANPAGE_SOURCE
set -u
dir=$(realpath "$1")
tool=$(realpath "$2")
manpage=$(realpath "$3")
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

# shellcheck source=/dev/null
source "$dir/vypak.bash"
[ "$(complete -p vypak 2>/dev/null)" = "complete -F _vypak vypak" ] ||
  fail "sourcing vypak.bash does not register _vypak for vypak"

# complete WORDS...: what TAB offers after the words (the last one is being
# typed), sorted, on one line.
complete_words() {
  COMP_WORDS=(vypak "$@")
  COMP_CWORD=$#
  COMP_LINE="vypak $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vypak vypak "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# The subcommands the tool lists in its help.
subcommands=$("$tool" --help | tr -d '\r' |
  awk '/^Subcommands:/ {on = 1; next} on && !NF {exit} on {print $1}' | sort | tr '\n' ' ' | sed 's/ $//')
[ -n "$subcommands" ] || fail "no subcommands found in 'vypak --help'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
touch report.vypak report.pdf other.txt

# words typed | what TAB offers
cases=(
  "|$subcommands"
  "ve|verify"
  "--v|--version"
  "help |$subcommands"
  "help re|restore"
  "list --w|--where"
  "list -r --fi|--field"
  "verify --o|--older-than"
  "prune --from |other.txt report.pdf report.vypak"
  "pack --no|--no-digest --no-origin"
  "pack --a|--allow-change"
  "restore --to|--to-origin"
  "pack --digest-field |"
  "verify --j|--json"
  "info rep|report.pdf report.vypak"
  "get report.vypak name -o o|other.txt"
  "restore report.vypak --s|--salvage"
  "restore --to-origin --k|--keep-set-id"
  "restore --no|--no-verify"
)
for row in "${cases[@]}"; do
  typed=${row%%|*}
  expected=${row#*|}
  read -r -a words <<<"$typed"
  [[ $typed == *" " || -z $typed ]] && words+=("")
  actual=$(complete_words "${words[@]}")
  [ "$actual" = "$expected" ] || fail "'vypak $typed<TAB>' offers '$actual', expected '$expected'"
done

# Every option offered for a subcommand is in that subcommand's help.
for sub in $subcommands; do
  [ "$sub" = help ] && continue
  help=$("$tool" "$sub" --help | tr -d '\r')
  for option in $(complete_words "$sub" --); do
    grep -qE -- "(^|[ ,])$option([ ,]|$)" <<<"$help" ||
      fail "the bash completion offers $option for '$sub', which its help does not list"
  done
done

# The zsh file: valid, and the same subcommands.
if command -v zsh >/dev/null; then
  zsh -n "$dir/_vypak" || fail "_vypak is not valid zsh"
  zsh_subcommands=$(sed -n "/commands=(/,/)/p" "$dir/_vypak" | grep -oE "^ +'[a-z]+:" |
    tr -d " ':" | sort | tr '\n' ' ' | sed 's/ $//')
  [ "$zsh_subcommands" = "$subcommands" ] ||
    fail "_vypak offers '$zsh_subcommands', the tool has '$subcommands'"
else
  fail "zsh is not installed"
fi

# The manual page: a section for each subcommand, and each of its options.
for sub in $subcommands; do
  grep -q "^\*$sub\*" "$manpage" || fail "the manual page has no entry for '$sub'"
  [ "$sub" = help ] && continue
  for option in $(complete_words "$sub" --); do
    [ "$option" = --help ] && continue
    grep -qF -- "*$option*" "$manpage" || fail "the manual page does not describe $option of '$sub'"
  done
done

[ "$failed" -eq 0 ] && echo "completion: all checks passed"
[ "$failed" -eq 0 ]
