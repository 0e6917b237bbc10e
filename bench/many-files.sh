#!/usr/bin/env bash
# vorla-host rekey of many small files against cat of them: N files
# (default 10,000) of 20 lines "key_I = [sx01...]" in one folder under the
# build folder (on disk, where the syncs of a rewrite cost what they cost),
# rekeyed to a module of another key. Each run takes a fresh copy of the
# files; the two commands run in turn, RUNS times each (default 5), and the
# medians of the wall-clock times are compared.
#
#   bench/many-files.sh [PRESET]   # default: bench (Release)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-bench}
n=${N:-10000}
runs=${RUNS:-5}
cmake --preset "$preset" >/dev/null 2>&1 || cmake --preset "$preset"
cmake --build --preset "$preset" --target vorla-host vorla >/dev/null
bin=$(pwd)/build/$preset/bin
other=build/$preset-other-key
cmake --preset "$preset" -B "$other" -DVORLA_TOKEN_KEY=00112233445566778899aabbccddeeff \
  -DVORLA_TOKEN_IV=0f0e0d0c0b0a09080706050403020100 >/dev/null
cmake --build "$other" --target vorla >/dev/null
work=$(mktemp -d "$(pwd)/build/many-files.XXXXXX")
trap 'rm -rf "$work"' EXIT

awk 'BEGIN { for (i = 0; i < 20; i++) printf "user-%d secret %x\n", i, i * 2654435761 % 4294967296 }' >"$work/texts"
"$bin/vorla-host" encode <"$work/texts" | awk '{ printf "key_%d = %s\n", NR, $0 }' >"$work/file"
mkdir "$work/files"
for ((i = 0; i < n; i++)); do cp "$work/file" "$work/files/config-$i.ini"; done

# seconds CMD...: the wall-clock time of CMD over a fresh copy of the files.
seconds() {
  rm -rf "$work/copy"
  cp -r "$work/files" "$work/copy"
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/cat" >"$work/rekey"
for ((k = 0; k < runs; k++)); do
  seconds sh -c 'cat "$0"/copy/* >/dev/null' "$work" >>"$work/cat"
  seconds sh -c '"$0" rekey --from "$1" --to "$2" "$3"/copy/*' "$bin/vorla-host" "$bin/Vorla.so" \
    "$(pwd)/$other/bin/Vorla.so" "$work" >>"$work/rekey"
done
c=$(median <"$work/cat") r=$(median <"$work/rekey")
echo "$n files of 20 lines, medians of $runs runs: cat ${c} s, rekey ${r} s, rekey / cat $(echo "scale=1; $r / $c" | bc)"
