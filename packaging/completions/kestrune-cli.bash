# bash completion for kestrune-cli

_kestrune_cli() {
  local cur prev
  COMPREPLY=()
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"

  case "$prev" in
    -m | --mode)
      mapfile -t COMPREPLY < <(compgen -W "sequential words single pinyin pattern" -- "$cur")
      return 0
      ;;
    -c | --charset)
      mapfile -t COMPREPLY < <(compgen -W "letters digits alnum custom" -- "$cur")
      return 0
      ;;
    -k | --syllable-count)
      mapfile -t COMPREPLY < <(compgen -W "1 2 3 4 5" -- "$cur")
      return 0
      ;;
    --words | --syllables | --save-free | --save-registered | --state)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null
      return 0
      ;;
    --chars | -l | --length | -r | --repeat | --prefix | --suffix | -t | --types | \
      -j | --threads | --resume | --name | --host | --pattern | --connect-timeout | \
      --timeout | --busy-budget)
      return 0
      ;;
  esac

  # Any other word is a full domain name to check as it is ("-" reads them
  # from stdin): nothing to complete.
  if [[ "$cur" == -* ]]; then
    local options="--mode --charset --chars --length --repeat --prefix --suffix --types
      --threads --resume --name --pattern --words --syllables --syllable-count --host
      --connect-timeout --timeout --busy-budget --count --state --free-only
      --json --save-free --save-registered --quiet --help --version"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}
complete -F _kestrune_cli kestrune-cli
