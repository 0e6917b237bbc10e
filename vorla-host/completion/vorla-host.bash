# Bash completion for vorla-host: commands, each command's options, file
# names where a command takes files, and module files (*.so, *.dll) after
# --module, --from and --to; json after --report. Installed as
# share/bash-completion/completions/vorla-host.

_vorla_host_modules() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -X '!*.so' -- "$1") $(compgen -f -X '!*.dll' -- "$1") $(compgen -d -- "$1"))
}

_vorla_host() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="info encode decode verify call rekey view seal edit help"
  local common="--module -m --help -h --version -V"
  compopt -o filenames 2>/dev/null
  case $prev in
    --module | -m | --from | --to)
      _vorla_host_modules "$cur"
      return
      ;;
    --report)
      COMPREPLY=($(compgen -W "json text" -- "$cur"))
      return
      ;;
  esac

  # The command is the first word that is neither an option nor an option's
  # value.
  local i command=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --module | -m | --from | --to | --report) ((i++)) ;;
      --) break ;;
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done
  local after_options=0
  for ((; i < COMP_CWORD; i++)); do
    [ "${COMP_WORDS[i]}" = "--" ] && after_options=1
  done

  local options="" files=0
  case $command in
    "") COMPREPLY=($(compgen -W "$commands $common --report" -- "$cur")); return ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    call)
      if [ "$prev" = call ] && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "encode decode test" -- "$cur"))
        return
      fi
      ;;
    info) options="--json" ;;
    encode) options="--cut --prompt --escaped --hex -z --zero-terminated" ;;
    decode) options="--hex -z --zero-terminated" ;;
    verify) options="--bytes -q --quiet -z --zero-terminated" ;;
    rekey) options="--from --to --check --bytes"; common="--help -h"; files=1 ;;
    view) options="--bytes --check"; files=1 ;;
    seal) options="--check --cut --bytes"; files=1 ;;
    edit) options="--bytes --keep-on-error"; files=1 ;;
  esac
  # After "--" a word is a file name where the command takes files (even one
  # that starts with "-"), and a text elsewhere.
  if [ $after_options = 1 ]; then
    [ $files = 1 ] || return
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options $common" -- "$cur"))
  elif [ $files = 1 ]; then
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _vorla_host vorla-host
