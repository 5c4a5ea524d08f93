# bash completion for vypak                                  -*- shell-script -*-

_vypak() {
  local cur prev words cword
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD

  local commands="check get help info list pack prune restore set verify"

  # The subcommand is the first word after the program that is not an option.
  local i command=""
  for ((i = 1; i < cword; i++)); do
    if [[ ${words[i]} != -* ]]; then
      command=${words[i]}
      break
    fi
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return 0
  fi

  local options=""
  case $command in
    pack) options="--text --field --field-file --digest-field --no-digest --no-origin --allow-change --force --quiet --help" ;;
    info) options="--recursive --from --null --json --help" ;;
    get) options="--type --output --force --help" ;;
    set) options="--text --hex --file --wait --type --help" ;;
    restore) options="--force --salvage --to-origin --keep-set-id --dry-run --no-verify --from --null --where --any --older-than --newer-than --quiet --help" ;;
    check) options="--recursive --from --null --help" ;;
    list) options="--recursive --from --null --field --where --any --older-than --newer-than --json --help" ;;
    verify) options="--recursive --from --null --where --any --older-than --newer-than --digest-field --json --quiet --help" ;;
    prune) options="--from --null --where --any --older-than --newer-than --damaged --stale --recursive --dry-run --help" ;;
    help)
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return 0
      ;;
    *) return 0 ;;
  esac

  # Options whose value is not a file name: nothing sensible to offer.
  case $prev in
    --text | --field | --digest-field | --type | --hex | --where | --wait | --older-than | --newer-than) return 0 ;;
    --file | -o | --output | --field-file | --from)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
  return 0
}
complete -F _vypak vypak
