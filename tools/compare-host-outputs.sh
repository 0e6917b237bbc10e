#!/usr/bin/env bash
# compare-host-outputs.sh OLD NEW MODULE_DIR: runs two builds of vorla-host
# through the same command lines and scenarios, on the same module and
# fixtures (MODULE_DIR: a build's bin folder), and prints each case whose
# standard output, standard error or exit status differ between them. Ends
# with "N cases, M differ".
set -uo pipefail
old=$(realpath "$1") new=$(realpath "$2") bin=$(cd "$3" && pwd)
ext=so
[ -e "$bin/Vorla.dll" ] && ext=dll
module=$bin/Vorla.$ext
other=$bin/other_key/Vorla.$ext
fixture() { echo "$bin/vorla_fixture_$1.$ext"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=0 differ=0

# setup writes the files every case starts from, in the same place for
# both tools, so that paths in messages agree.
setup() {
  rm -rf "$work/d" && mkdir -p "$work/d" && cd "$work/d" || exit 1
  token=$("$new" --module "$module" encode hello)
  other_token=$("$new" --module "$other" encode hello)
  printf 'a=%s\nb=%s\nc=[sx01AAAA]\n' "$token" "$other_token" > tokens.txt
  printf 'a=[sx01:hi]\nb=[sx01:\\q]\n' > bad_marks.txt
  printf 'a=[sx01:hi] b=[sx01:%s]\n' "$(printf 'x%.0s' $(seq 40))" > marks.txt
  printf 'plain\n' > plain.txt
  printf '#!/bin/sh\nsed -i s/hi/ho/ "$1"\n' > change.sh && chmod +x change.sh
  printf 'two names\n' > linked.txt && ln linked.txt linked-too.txt
}

# run NAME STDIN COMMAND...: one case, run by both tools (TOOL in COMMAND).
run() {
  local name=$1 input=$2
  shift 2
  local outs=()
  for tool in "$old" "$new"; do
    setup
    local cmd=("${@//TOOL/$tool}")
    printf '%b' "$input" | env "${cmd[@]}" >"$work/out" 2>"$work/err"
    local status=$?
    [ -f tokens.txt ] && md5sum ./*.txt >"$work/files" 2>/dev/null
    outs+=("$(cat -v "$work/out"; echo "--- status $status"; cat "$work/err"; echo "--- files"; cat "$work/files")")
  done
  cases=$((cases + 1))
  if [ "${outs[0]}" != "${outs[1]}" ]; then
    differ=$((differ + 1))
    echo "=== $name"
    diff <(echo "${outs[0]}") <(echo "${outs[1]}") | sed 's/^/  /'
  fi
}

m=(--module "$module")
run help '' TOOL --help
run version '' TOOL --version
for c in info encode decode verify call rekey view seal edit; do run "help $c" '' TOOL help "$c"; done
run 'no command' '' TOOL
run 'unknown command' '' TOOL frob
run 'unknown option' '' TOOL --frob
run 'command option' '' TOOL encode --frob
run 'module missing PATH' '' TOOL --module
run info '' TOOL "${m[@]}" info
run 'info json' '' TOOL "${m[@]}" info --json
for f in null_record unreadable_record null_table no_functions many_functions bad_name null_entry unexpected no_bind; do
  run "info $f" '' TOOL --module "$(fixture "$f")" info
done
run 'missing module' '' TOOL --module /nonexistent info
run 'folder module' '' TOOL --module / info
run encode '' TOOL "${m[@]}" encode hello world
run 'encode escaped' '' TOOL "${m[@]}" encode --escaped 'a\x09b' 'a\q'
run 'encode hex' '' TOOL "${m[@]}" encode --hex 6162 616
run 'encode long' '' TOOL "${m[@]}" encode 0123456789012345678901234567890123
run 'encode cut' '' TOOL "${m[@]}" encode --cut 0123456789012345678901234567890123
run 'encode lines' 'one\ntwo\r\n' TOOL "${m[@]}" encode -
run 'encode zero line' 'a\0b\n' TOOL "${m[@]}" encode -
run 'encode -z' 'a\0b\0' TOOL "${m[@]}" encode -z -
run 'encode excl' '' TOOL "${m[@]}" encode --escaped --hex x
run 'encode prompt no terminal' '' setsid TOOL "${m[@]}" encode --prompt
run 'encode full' '' sh -c 'TOOL "$@" > /dev/full' sh "${m[@]}" encode hello
run 'encode folder input' '' sh -c 'TOOL "$@" < /' sh "${m[@]}" encode -
run 'view full' '' sh -c 'TOOL "$@" > /dev/full' sh "${m[@]}" view tokens.txt plain.txt
run 'seal full' 'a=[sx01:hi]\n' sh -c 'TOOL "$@" > /dev/full' sh "${m[@]}" seal
run 'rekey full' "a=$("$new" "${m[@]}" encode hi)\n" sh -c 'TOOL "$@" > /dev/full' sh rekey --from "$module" --to "$other"
run 'verify full' '' sh -c 'TOOL "$@" > /dev/full' sh "${m[@]}" verify x
run 'view folder input' '' sh -c 'TOOL "$@" < /' sh "${m[@]}" view -
run 'rekey folder input' '' sh -c 'TOOL "$@" < /' sh rekey --from "$module" --to "$other" -
run decode '' TOOL "${m[@]}" decode "$("$new" "${m[@]}" encode hello)" x
run 'decode hex' '' TOOL "${m[@]}" decode --hex "$("$new" "${m[@]}" encode hello)"
run verify '' TOOL "${m[@]}" verify "$("$new" "${m[@]}" encode hello)" x "$("$new" --module "$other" encode hello)"
run 'verify quiet' '' TOOL "${m[@]}" verify -q x
run call '' TOOL "${m[@]}" call test 'some text'
run 'call encode' '' TOOL "${m[@]}" call encode hello
run 'call unknown' '' TOOL "${m[@]}" call frob
run 'call count' '' TOOL "${m[@]}" call encode a b c
run 'call none' '' TOOL "${m[@]}" call
run view '' TOOL "${m[@]}" view tokens.txt
run 'view stdin' "a=$("$new" "${m[@]}" encode hi)\n" TOOL "${m[@]}" view
run 'view missing' '' TOOL "${m[@]}" view missing.txt tokens.txt
run 'view folder' '' TOOL "${m[@]}" view .
run 'view bytes' '' TOOL "${m[@]}" view --bytes tokens.txt
run seal '' TOOL "${m[@]}" seal marks.txt
run 'seal cut' '' TOOL "${m[@]}" seal --cut marks.txt
run 'seal bad' '' TOOL "${m[@]}" seal bad_marks.txt plain.txt
run 'seal check' '' TOOL "${m[@]}" seal --check marks.txt bad_marks.txt
run 'seal stdin' 'a=[sx01:hi]\n' TOOL "${m[@]}" seal
run 'seal stdin bad' 'a=[sx01:\\q]\n' TOOL "${m[@]}" seal -
run 'seal linked' '' TOOL "${m[@]}" seal linked.txt
run 'seal missing' '' TOOL "${m[@]}" seal missing.txt
run rekey '' TOOL rekey --from "$module" --to "$other" tokens.txt plain.txt
run 'rekey check' '' TOOL rekey --from "$module" --to "$other" --check tokens.txt
run 'rekey twice' '' TOOL rekey --from "$module" --to "$other" tokens.txt ./tokens.txt
run 'rekey stdin' "a=$("$new" "${m[@]}" encode hi)\n" TOOL rekey --from "$module" --to "$other"
run 'rekey dash' "a=$("$new" "${m[@]}" encode hi)\n" TOOL rekey --from "$module" --to "$other" - tokens.txt
run 'rekey missing' '' TOOL rekey --from "$module" --to "$other" missing.txt tokens.txt
run 'rekey one module' '' TOOL rekey --from "$module" --to "$module" tokens.txt
run 'rekey needs' '' TOOL rekey --from "$module" tokens.txt
run 'rekey module' '' TOOL rekey --module "$module" tokens.txt
run 'rekey bad from' '' TOOL rekey --from /nonexistent --to "$other" tokens.txt
run edit '' EDITOR=./change.sh TOOL "${m[@]}" edit marks.txt
run 'edit no change' '' EDITOR=true TOOL "${m[@]}" edit marks.txt
run 'edit fails' '' EDITOR=false TOOL "${m[@]}" edit marks.txt
run 'edit no editor' '' EDITOR=/nonexistent/editor TOOL "${m[@]}" edit marks.txt
run 'edit two' '' EDITOR=true TOOL "${m[@]}" edit marks.txt plain.txt
run 'edit missing' '' EDITOR=true TOOL "${m[@]}" edit missing.txt
run 'edit linked' '' EDITOR=true TOOL "${m[@]}" edit linked.txt
# Stopped by SIGINT while each waits: for input, or for its editor.
run 'rekey stopped' '' sh -c 'sleep 2 | timeout --preserve-status -s INT 0.5 TOOL "$@"' sh rekey --from "$module" --to "$other"
run 'seal stopped' '' sh -c 'sleep 2 | timeout --preserve-status -s INT 0.5 TOOL "$@"' sh "${m[@]}" seal -
run 'seal file stopped' '' sh -c 'awk "BEGIN { for (i = 0; i < 1000000; i++) print \"k=[sx01:x]\" }" > big.txt &&
  timeout --preserve-status -s INT 0.5 TOOL "$@" big.txt' sh "${m[@]}" seal
run 'edit stopped' '' sh -c 'EDITOR="sleep 2;" timeout --preserve-status -s INT 0.5 TOOL "$@"' sh "${m[@]}" edit marks.txt
for f in null_result no_token; do
  b=(--module "$(fixture "$f")")
  run "$f encode" '' TOOL "${b[@]}" encode hello
  run "$f decode" '' TOOL "${b[@]}" decode "$("$new" "${m[@]}" encode hello)"
  run "$f verify" '' TOOL "${b[@]}" verify "$("$new" "${m[@]}" encode hello)"
  run "$f call" '' TOOL "${b[@]}" call encode hello
  run "$f view" '' TOOL "${b[@]}" view tokens.txt plain.txt
  run "$f seal" '' TOOL "${b[@]}" seal marks.txt plain.txt
  run "$f rekey to" '' TOOL rekey --from "$module" --to "$(fixture "$f")" tokens.txt plain.txt
  run "$f rekey from" '' TOOL rekey --from "$(fixture "$f")" --to "$other" tokens.txt plain.txt
done
echo "$cases cases, $differ differ"
