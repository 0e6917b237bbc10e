#!/usr/bin/env bash
# Where the time of one encode and one decode goes, x86_64 and i686 Release:
# each stage alone and the whole calls of the module and the lean OpenSSL
# peer (bench/bench_stages.cpp), timed in interleaved rounds on one core, and
# the instructions of each stage under callgrind (runs of 2N less runs of N).
# Prints one table per target with the machine's load before and after.
#
#   bench/stages.sh                 # 9 rounds of 200000 calls a stage
#   ROUNDS=15 CALLS=500000 bench/stages.sh
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-9} calls=${CALLS:-200000} n=2000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# build TARGET: the Release benchmarks of TARGET, as count-instructions.sh
# builds them; prints the directory.
build() {
  local dir=build/bench
  if [ "$1" = x86_64 ]; then
    cmake --preset bench >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
  else
    dir=build/bench32-Release
    local openssl32=()
    if [ -e /usr/lib/i386-linux-gnu/libcrypto.so ]; then
      openssl32=(-DVORLA_WITH_OPENSSL=ON -DOPENSSL_CRYPTO_LIBRARY=/usr/lib/i386-linux-gnu/libcrypto.so
                 -DOPENSSL_INCLUDE_DIR=/usr/include)
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=Release \
      -DVORLA_TESTS=OFF -DVORLA_BENCH=ON "${openssl32[@]}" >"$out/configure.log" 2>&1 ||
      { cat "$out/configure.log" >&2; exit 1; }
  fi
  cmake --build "$dir" --target bench_stages >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; exit 1; }
  echo "$dir"
}

# instructions BIN K: instructions per call of stage K.
instructions() {
  local k a b
  for k in 1 2; do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg.$k" "$1" stage "$2" $((k * n)) >/dev/null 2>"$out/cg.log" ||
      { cat "$out/cg.log" >&2; exit 1; }
  done
  a=$(sed -n 's/^summary: *//p' "$out/cg.1")
  b=$(sed -n 's/^summary: *//p' "$out/cg.2")
  echo $(((b - a) / n))
}

for target in x86_64 i686; do
  dir=$(build "$target")
  bin=$dir/bin/bench_stages
  mapfile -t names < <("$bin" names)
  declare -A count=()
  for k in "${!names[@]}"; do count[${names[$k]}]=$(instructions "$bin" "$k"); done
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  "$bin" "$rounds" "$calls" >"$out/table"
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  echo
  echo "$target Release, $rounds rounds of $calls calls a stage, medians; load average before $load_before, after $load_after"
  echo
  echo "| stage | instructions | ns | TSC ticks | instructions a tick |"
  echo "|---|---|---|---|---|"
  tail -n +3 "$out/table" | while IFS='|' read -r _ name ns ticks _; do
    name=$(echo "$name" | sed 's/^ *//; s/ *$//')
    ns=$(echo "$ns" | tr -d ' ') ticks=$(echo "$ticks" | tr -d ' ')
    i=${count[$name]}
    echo "| $name | $i | $ns | $ticks | $(awk -v i="$i" -v t="$ticks" 'BEGIN { printf "%.2f", (t > 0 ? i / t : 0) }') |"
  done
  unset count
done
