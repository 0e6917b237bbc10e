#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan, UBSan) and runs each
# for a bounded time, all at once, from its seed corpus in fuzz/corpus/. Prints
# the executions of every target and fails if any finds a fault.
#
# FUZZ_SECONDS sets the time of each run (default 40). New inputs go to
# build/fuzz-corpus/ (the repository's seeds are only read), faulting inputs
# to build/fuzz-findings/, each target's log to build/fuzz-logs/.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-40}
mkdir -p build
cmake --preset fuzz >build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
cmake --build --preset fuzz || exit 1

mkdir -p build/fuzz-corpus build/fuzz-findings build/fuzz-logs
targets=()
pids=()
for seeds in fuzz/corpus/*/; do
  t=$(basename "$seeds")
  if [ ! -x "build/fuzz/bin/$t" ]; then
    echo "fuzz: $t not built (no OpenSSL?), skipped"
    continue
  fi
  mkdir -p "build/fuzz-corpus/$t"
  # -timeout: an input that takes seconds is a hang, and a finding.
  "build/fuzz/bin/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -dict=fuzz/token.dict -artifact_prefix="build/fuzz-findings/$t-" \
    "build/fuzz-corpus/$t" "$seeds" >"build/fuzz-logs/$t.log" 2>&1 &
  targets+=("$t")
  pids+=($!)
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets"; exit 1; }

failed=0
printf '%-20s %12s %10s %8s  %s\n' target executions exec/s corpus result
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="build/fuzz-logs/$t.log"
  if wait "${pids[$i]}"; then result=ok; else result=FAULT; failed=1; fi
  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  corpus=$(ls "build/fuzz-corpus/$t" | wc -l)
  printf '%-20s %12s %10s %8s  %s\n' "$t" "$(final_stat number_of_executed_units)" \
    "$(final_stat average_exec_per_sec)" "$corpus" "$result"
done

if [ "$failed" = 1 ]; then
  for t in "${targets[@]}"; do
    log="build/fuzz-logs/$t.log"
    if grep -qE '^SUMMARY|check failed|ERROR: libFuzzer' "$log"; then
      echo "=== $t"
      grep -E -A40 -m1 'ERROR|runtime error|check failed' "$log" | head -60
    fi
  done
  ls build/fuzz-findings/
  exit 1
fi
