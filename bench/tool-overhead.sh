#!/usr/bin/env bash
# What vorla-host spends a token beside the module's own calls, for decode of
# bare tokens, view, seal (of view's output) and rekey, over files of N and
# 2N lines "key_I = [sx01...]" (default N = 20000): instructions under
# callgrind, a run of 2N lines less a run of N so that start-up cancels out,
# and of those the module's (the inclusive cost of its encode, decode and
# vorla_free).
# Prints a table: instructions a token, the module's in them, and the rest
# over the module's.
#
#   bench/tool-overhead.sh [PRESET]   # default: bench (Release)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-bench}
n=${N:-20000}
cmake --preset "$preset" >/dev/null 2>&1 || cmake --preset "$preset"
cmake --build --preset "$preset" --target vorla-host vorla >/dev/null
bin=$(pwd)/build/$preset/bin
host=$bin/vorla-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A second module for rekey: the same file in another folder, as a module
# with another key would stand; its work is the same.
mkdir "$work/new"
cp "$bin/Vorla.so" "$work/new/"

for k in 1 2; do
  lines=$((k * n))
  awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "user-%d secret %x\n", i, i * 2654435761 % 4294967296 }' \
    >"$work/texts.$k"
  "$host" encode <"$work/texts.$k" >"$work/tokens.$k"
  awk '{ printf "key_%d = %s\n", NR, $0 }' "$work/tokens.$k" >"$work/config.$k"
  "$host" view "$work/config.$k" >"$work/view.$k"
done

# grind ID K INPUT CMD...: callgrind of CMD with INPUT on standard input;
# its total and the module's, in ID.K.total and ID.K.module.
grind() {
  local id=$1 k=$2 input=$3
  shift 3
  valgrind --tool=callgrind --callgrind-out-file="$work/$id.$k.cg" "$@" <"$input" >/dev/null 2>"$work/$id.$k.log" ||
    { cat "$work/$id.$k.log" >&2; exit 1; }
  sed -n 's/^summary: *//p' "$work/$id.$k.cg" >"$work/$id.$k.total"
  callgrind_annotate --inclusive=yes --threshold=100 "$work/$id.$k.cg" 2>/dev/null |
    awk '/Vorla\.so/ && /:(encode|decode|vorla_free) / { gsub(",", "", $1); sum += $1 } END { print sum + 0 }' \
      >"$work/$id.$k.module"
}

# run ID NAME INPUT [FILE] CMD...: a row of the table. INPUT is what goes to
# standard input; FILE, when not "-", a copy of that kind of input given to
# CMD as its file (rewritten in place).
run() {
  local id=$1 name=$2 input=$3 file=$4
  shift 4
  local k
  for k in 1 2; do
    if [ "$file" = - ]; then
      grind "$id" "$k" "$work/$input.$k" "$@"
    else
      cp "$work/$file.$k" "$work/target.$k"
      grind "$id" "$k" /dev/null "$@" "$work/target.$k"
    fi
  done
  local total=$(( ($(cat "$work/$id.2.total") - $(cat "$work/$id.1.total")) / n ))
  local module=$(( ($(cat "$work/$id.2.module") - $(cat "$work/$id.1.module")) / n ))
  awk -v name="$name" -v t="$total" -v m="$module" \
    'BEGIN { printf "| %s | %d | %d | %.2f |\n", name, t, m, (t - m) / m }'
}

echo "instructions a token, N = $n and 2N lines"
echo
echo "| command | instructions a token | the module's calls in them | the rest / the module's |"
echo "|---|---:|---:|---:|"
rekey=(rekey --from "$bin/Vorla.so" --to "$work/new/Vorla.so")
run decode "decode (bare tokens)" tokens - "$host" decode
run view view config - "$host" view
run seal "seal (of view's output)" view - "$host" seal
run rekey rekey config - "$host" "${rekey[@]}"
run rekey-file "rekey FILE (in place)" - config "$host" "${rekey[@]}"
run seal-file "seal FILE (in place)" - view "$host" seal
