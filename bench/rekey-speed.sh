#!/usr/bin/env bash
# Speed of vorla-host rekey against what it does per token: rekeying a stream
# of N tokens (default 200,000), against vorla-host decode of the same tokens
# plus vorla-host encode of their texts. Each command runs RUNS times (default
# 7), in turn, and the medians of the wall-clock times are compared.
#
#   bench/rekey-speed.sh [PRESET]   # default: bench (Release)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-bench}
n=${N:-200000}
runs=${RUNS:-7}
cmake --preset "$preset" >/dev/null 2>&1 || cmake --preset "$preset"
cmake --build --preset "$preset" --target vorla-host vorla >/dev/null
bin=build/$preset/bin
host=$bin/vorla-host
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The second module: the same file in another folder, as a module with
# another key would stand; its speed is the same.
module=$bin/Vorla.so
mkdir "$work/new"
cp "$module" "$work/new/"
new=$work/new/Vorla.so

awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "user-%d secret %x\n", i, i * 2654435761 % 4294967296 }' \
  >"$work/texts"
"$host" encode <"$work/texts" >"$work/tokens"
awk '{ printf "password = \"%s\"\n", $0 }' "$work/tokens" >"$work/config"

# median_seconds CMD...: the median wall-clock time of runs runs of CMD.
median_seconds() {
  local times=()
  for ((k = 0; k < runs; k++)); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || [ $? = 1 ]
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

decode=$(median_seconds sh -c "\"$host\" decode <\"$work/tokens\"")
encode=$(median_seconds sh -c "\"$host\" encode <\"$work/texts\"")
rekey=$(median_seconds sh -c "\"$host\" rekey --from \"$module\" --to \"$new\" <\"$work/config\"")
echo "$n tokens, median of $runs runs ($preset build)"
printf '  decode %8.3f s\n  encode %8.3f s\n  rekey  %8.3f s\n' "$decode" "$encode" "$rekey"
awk -v d="$decode" -v e="$encode" -v r="$rekey" \
  'BEGIN { printf "  rekey / (decode + encode) = %.2f (target <= 2)\n", r / (d + e) }'
