#!/usr/bin/env bash
# The manual page and the bash completion against the tool's own help: every
# command and every option that --help and 'help COMMAND' name is in the
# page and is offered by the completion, the page renders without a
# warning, and module and file names complete where they are taken.
#
#   docs.sh TOOL MANPAGE COMPLETION
set -uo pipefail
[ $# -eq 3 ] || { echo "usage: $0 TOOL MANPAGE COMPLETION" >&2; exit 2; }
tool=$1 page=$2 completion=$(realpath "$3")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww warns: $warnings"
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)

# options_of HELP: the options of the usage lines and of the option table.
options_of() {
  { sed -n '/^usage:/,/^$/p' <<<"$1" | grep -oE '(^|[ [|])--?[A-Za-z][A-Za-z-]*' | grep -oE -- '--?[A-Za-z][A-Za-z-]*'
    grep -oE '^  +(-[A-Za-z], )?--?[A-Za-z][A-Za-z-]*' <<<"$1" | grep -oE -- '--?[A-Za-z][A-Za-z-]*'
  } | sort -u
}

# complete_words WORD...: what the completion offers for the last word.
complete_words() {
  bash -c 'source "$0"; COMP_WORDS=("${@}"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vorla_host; printf "%s\n" "${COMPREPLY[@]}"' \
    "$completion" "$@"
}

top=$("$tool" --help)
commands=$(sed -n '/^commands:/,/^$/p' <<<"$top" | grep -oE '^  [a-z]+' | tr -d ' ')
[ -n "$commands" ] || fail "no commands found in --help"
offered=$(complete_words vorla-host "")
for option in $(options_of "$top"); do
  grep -qF -- "$option" <<<"$text" || fail "the page lacks $option"
  grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
for command in $commands; do
  grep -qE "^       $command( |$)" <<<"$text" || fail "the page has no entry for $command"
  grep -qxF "$command" <<<"$offered" || fail "the completion does not offer $command"
  help=$("$tool" help "$command")
  offered_options=$(complete_words vorla-host "$command" -)
  for option in $(options_of "$help"); do
    grep -qF -- "$option" <<<"$text" || fail "the page lacks $command's $option"
    grep -qxF -- "$option" <<<"$offered_options" || fail "the completion does not offer $command's $option"
  done
done

# Every exit status a help names is one the page's EXIT STATUS lists, and
# every command that a stop signal can end says 128 + N in its help.
statuses=$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$text")
for command in "" $commands; do
  if [ -z "$command" ]; then help=$top; else help=$("$tool" help "$command"); fi
  named=$(sed -n '/^exit status:/,/^$/p' <<<"$help" | grep -oE '(^|[;:] )(128 \+ N|[0-9]+) ' | grep -oE '128 \+ N|[0-9]+')
  for s in $named; do
    [ "$s" = N ] && continue
    grep -qE "^ *$( [ "$s" = 128 ] && echo '128 \+ N' || echo "$s")\b" <<<"$statuses" || fail "${command:-vorla-host}'s help names exit status $s, which the page does not list"
  done
done
for command in rekey seal edit; do
  "$tool" help "$command" | tr '\n' ' ' | grep -q '128 + N stopped by signal N' || fail "$command's help does not name 128 + N"
done

# Modules after --module, --from and --to; any file where a command takes files.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub"
touch "$work/a.so" "$work/b.dll" "$work/c.ini"
for words in "vorla-host --module $work/" "vorla-host rekey --from $work/" "vorla-host rekey --from x --to $work/"; do
  # shellcheck disable=SC2086
  got=$(complete_words $words | sort | tr '\n' ' ')
  [ "$got" = "$work/a.so $work/b.dll $work/sub " ] || fail "'$words' completes to '$got'"
done
touch "$work/-dash.ini"
for command in view seal edit "rekey --from x --to y"; do
  # shellcheck disable=SC2086
  got=$(complete_words vorla-host $command "$work/" | sort | tr '\n' ' ')
  [ "$got" = "$work/-dash.ini $work/a.so $work/b.dll $work/c.ini $work/sub " ] || fail "'$command $work/' completes to '$got'"
  # After "--" too, a name that starts with "-" among them.
  # shellcheck disable=SC2086
  got=$(cd "$work" && complete_words vorla-host $command -- -d | tr '\n' ' ')
  [ "$got" = "-dash.ini " ] || fail "'$command -- -d' completes to '$got'"
done
# A text after "--" is not completed.
got=$(cd "$work" && complete_words vorla-host encode -- "")
[ -z "$got" ] || fail "'encode -- ' completes to '$got'"

[ "$failures" = 0 ] || { echo "docs: $failures failures"; exit 1; }
echo "docs: $(wc -w <<<"$commands") commands, their options in the page and the completion"
