#!/usr/bin/env bash
# Instructions per call of encode and decode under callgrind, the loaded
# module against the OpenSSL EVP peers, on x86_64 and i686 (gcc -m32), in
# Release (-O3) and RelWithDebInfo (-O2 -g) builds; decode of long tokens of
# junk; vorla-host per line against a direct C loop over the same lines; and
# nanoseconds per call on x86_64 from bench_token. Ends with the table of
# all of it, in Markdown.
#
# A count is a run of 2N calls (or lines) less a run of N, divided by N, so
# loading and set-up cancel out; counts repeat exactly from run to run,
# where nanoseconds do not.
#
#   bench/count-instructions.sh            # everything; the i686 peers need libssl-dev:i386
#   N=5000 bench/count-instructions.sh     # another N (default 1000)
#   NS=0 bench/count-instructions.sh       # without the timing run
#
# OpenSSL takes its AES-NI path under valgrind on x86_64: the careless
# peer's count rises when OPENSSL_ia32cap masks the AES-NI bit (bit 57,
# CPUID.1:ECX bit 25), shown after the breakdown. Valgrind offers 32-bit
# programs no AES-NI, so the i686 peers run OpenSSL's vector-permutation AES.
set -euo pipefail
cd "$(dirname "$0")/.."

n=${N:-1000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The text bench_calls and direct_lines encode: bench_text of bench/bound_module.cpp.
text="The quick brown fox jumps over t"

# build TARGET TYPE: configures and builds the benchmarks, prints the directory.
build() {
  local dir
  if [ "$1" = x86_64 ]; then
    dir=build/bench-$2
    [ "$2" = Release ] && dir=build/bench
    cmake --preset bench -B "$dir" -DCMAKE_BUILD_TYPE="$2" >"$out/configure.log" 2>&1 ||
      { cat "$out/configure.log" >&2; exit 1; }
  else
    local openssl32=()
    if [ -e /usr/lib/i386-linux-gnu/libcrypto.so ]; then
      openssl32=(-DVORLA_WITH_OPENSSL=ON -DOPENSSL_CRYPTO_LIBRARY=/usr/lib/i386-linux-gnu/libcrypto.so
                 -DOPENSSL_INCLUDE_DIR=/usr/include)
    fi
    dir=build/bench32-$2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE="$2" \
      -DVORLA_TESTS=OFF -DVORLA_BENCH=ON "${openssl32[@]}" >"$out/configure.log" 2>&1 ||
      { cat "$out/configure.log" >&2; exit 1; }
  fi
  cmake --build "$dir" --target bench_calls direct_lines vorla-host >"$out/build.log" 2>&1 ||
    { cat "$out/build.log" >&2; exit 1; }
  echo "$dir"
}

# total FILE: the instructions a callgrind run collected.
total() { sed -n 's/^summary: *//p' "$1"; }

# grind NAME CMD...: runs CMD under callgrind into out/NAME, standard input
# from out/NAME.in when there is one.
grind() {
  local name=$1 input=/dev/null
  shift
  [ -e "$out/$name.in" ] && input="$out/$name.in"
  valgrind --tool=callgrind --callgrind-out-file="$out/$name" "$@" <"$input" >/dev/null 2>"$out/$name.log" ||
    { cat "$out/$name.log" >&2; exit 1; }
}

# per_call NAME: instructions per call from out/NAME.1 (N) and out/NAME.2 (2N).
per_call() { echo $(( ($(total "$out/$1.2") - $(total "$out/$1.1")) / n )); }

# calls DIR KEY IMPL OP [ARG]: counts bench_calls; leaves KEY.IMPL.OP.
calls() {
  local k
  for k in 1 2; do grind "$2.$3.$4.$k" "$1/bin/bench_calls" "$3" "$4" $((k * n)) ${5:+"$5"}; done
}

# lines DIR KEY: vorla-host and direct_lines over N and 2N lines.
lines() {
  local k tool op
  for k in 1 2; do
    awk -v t="$text" -v n=$((k * n)) 'BEGIN { for (i = 0; i < n; i++) print t }' >"$out/lines.$k"
    "$1/bin/vorla-host" --module "$1/bin/Vorla.so" encode <"$out/lines.$k" >"$out/tokens.$k"
    for tool in host direct; do
      for op in encode decode; do
        if [ $op = encode ]; then cp "$out/lines.$k" "$out/$2.$tool.$op.$k.in"; else cp "$out/tokens.$k" "$out/$2.$tool.$op.$k.in"; fi
        if [ $tool = host ]; then
          grind "$2.$tool.$op.$k" "$1/bin/vorla-host" --module "$1/bin/Vorla.so" $op
        else
          grind "$2.$tool.$op.$k" "$1/bin/direct_lines" $op "$1/bin/Vorla.so"
        fi
      done
    done
  done
}

# junk DIR KEY C: instructions a byte of decode of a 1 MiB token of C.
junk() {
  local k
  for k in 1 2; do grind "$2.junk.$k" "$1/bin/bench_calls" module decode $((k * 2)) "junk$3"; done
  awk -v a="$(total "$out/$2.junk.1")" -v b="$(total "$out/$2.junk.2")" 'BEGIN { printf "%.2f", (b - a) / 2 / 1048576 }'
}

# by_function NAME: instructions per call of each function (self cost), largest first.
by_function() {
  local a b
  a=$(mktemp -p "$out")
  b=$(mktemp -p "$out")
  callgrind_annotate --threshold=100 "$out/$1.1" >"$a"
  callgrind_annotate --threshold=100 "$out/$1.2" >"$b"
  awk -v n="$n" '
    function key(line,   s) {
      s = line; sub(/^ *[0-9,]+ +(\([ 0-9.]+%\) +)?/, "", s); sub(/ \[.*\]$/, "", s)
      sub(/^[^:]*:/, "", s); return s
    }
    function value(line,   v) { v = line; sub(/^ */, "", v); sub(/ .*/, "", v); gsub(/,/, "", v); return v + 0 }
    /^ *[0-9,]+ .*:/ && !/PROGRAM TOTALS/ { if (FNR == NR) one[key($0)] += value($0); else two[key($0)] += value($0) }
    END { for (k in two) { d = (two[k] - one[k]) / n; if (d >= 0.5) printf "%8.0f  %s\n", d, k } }
  ' "$a" "$b" | sort -rn
}

# by_part: sums by_function's lines into the parts of the job.
by_part() {
  awk '
    { n = $1; $1 = ""; f = $0 }
    f ~ /aes_cipher_expanding/ { p["first block\x27s rounds and the key expansion (aes_cipher_expanding)"] += n; next }
    f ~ /aes_(inv_)?cipher/ { p["rounds (aes_cipher, aes_inv_cipher, aes_inv_cipher_pair)"] += n; next }
    f ~ /aes_key_expansion/ { p["key expansion"] += n; next }
    f ~ /aes128_cbc/ { p["CBC chaining"] += n; next }
    f ~ /b64_/ { p["Base64"] += n; next }
    f ~ /malloc|free|token_alloc/ { p["allocation (malloc, free)"] += n; next }
    f ~ / (encode|decode)$/ { p["token frame (encode, decode)"] += n; next }
    f ~ / main$/ { p["driver loop"] += n; next }
    { p["C library and other" (f ~ /0x/ ? " (unnamed)" : "")] += n }
    END { for (k in p) printf "%8d  %s\n", p[k], k }
  ' | sort -rn
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

declare -A count
peers32=0
[ -e /usr/lib/i386-linux-gnu/libcrypto.so ] && peers32=1
for target in x86_64 i686; do
  for type in Release RelWithDebInfo; do
    echo "== $target $type" >&2
    dir=$(build $target $type)
    key=$target.$type
    for op in encode decode; do
      calls "$dir" "$key" module $op
      count[$key.module.$op]=$(per_call "$key.module.$op")
    done
    [ $type = Release ] || continue
    if [ $target = x86_64 ] || [ $peers32 = 1 ]; then
      for impl in lean reference; do
        for op in encode decode; do
          calls "$dir" "$key" $impl $op
          count[$key.$impl.$op]=$(per_call "$key.$impl.$op")
        done
      done
    fi
    for c in '!' '=' '*'; do count[$key.junk.$c]=$(junk "$dir" "$key" "$c"); done
    lines "$dir" "$key"
    for tool in host direct; do
      for op in encode decode; do count[$key.$tool.$op]=$(per_call "$key.$tool.$op"); done
    done
  done
done

for target in x86_64 i686; do
  key=$target.Release
  for op in encode decode; do
    echo
    echo "$target module $op, instructions per call by function"
    by_function "$key.module.$op" | tee "$out/parts"
    echo "  by part:"
    by_part <"$out/parts" | sed 's/^/  /'
  done
done

echo
echo "careless peer encode, x86_64, largest functions"
by_function x86_64.Release.reference.encode | head -12
for k in 1 2; do
  OPENSSL_ia32cap="~0x200000000000000" grind "noaes.$k" build/bench/bin/bench_calls reference encode $((k * n))
done
echo "careless peer encode with AES-NI masked: $(per_call noaes) instructions per call," \
  "against ${count[x86_64.Release.reference.encode]} with it"

# Nanoseconds: medians of interleaved repetitions, x86_64 Release.
ns_row=""
if [ "${NS:-1}" != 0 ]; then
  cmake --build build/bench --target bench_token >"$out/build.log" 2>&1 || { cat "$out/build.log" >&2; exit 1; }
  build/bench/bin/bench_token --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.2 >"$out/ns" 2>&1
  # Its own reporter colours the console whatever the flag says.
  ns() { sed 's/\x1b\[[0-9;]*m//g' "$out/ns" | sed -n "s/^$1: module \([0-9.]*\) ns\/call, lean \([0-9.]*\), .*/\1 \2/p"; }
  read -r me le <<<"$(ns encode)"
  read -r md ld <<<"$(ns decode)"
  ns_row="| ns per call, x86_64, medians of 10 interleaved runs, module / lean | $(ratio "$me" "$le") ($me / $le) | $(ratio "$md" "$ld") ($md / $ld) |"
fi

# row LABEL NUMERATOR-KEY DENOMINATOR-KEY: one line of the table, both operations.
row() {
  local e d
  e=${count[$2.encode]:-} d=${count[$2.decode]:-}
  local de=${count[$3.encode]:-} dd=${count[$3.decode]:-}
  if [ -z "$de" ]; then
    echo "| $1 | $e (no peer) | $d (no peer) |"
  else
    echo "| $1 | $(ratio "$e" "$de") ($e / $de) | $(ratio "$d" "$dd") ($d / $dd) |"
  fi
}

echo
echo "instructions per call, N = $n and 2N; ratio (numerator / denominator)"
echo
echo "| | encode | decode |"
echo "|---|---|---|"
row "x86_64 Release vs the lean peer (AES-NI)" x86_64.Release.module x86_64.Release.lean
row "x86_64 Release vs the careless peer" x86_64.Release.module x86_64.Release.reference
row "i686 Release vs the lean peer built -m32 (vector-permutation AES)" i686.Release.module i686.Release.lean
row "i686 Release vs the careless peer built -m32" i686.Release.module i686.Release.reference
row "x86_64 RelWithDebInfo (-O2 -g) vs Release" x86_64.RelWithDebInfo.module x86_64.Release.module
row "i686 RelWithDebInfo (-O2 -g) vs Release" i686.RelWithDebInfo.module i686.Release.module
[ -n "$ns_row" ] && echo "$ns_row"
for target in x86_64 i686; do
  k=$target.Release.junk
  echo "| $target decode of a 1 MiB token of \`!\`, \`=\`, \`*\`, instructions a byte | | ${count[$k.!]} / ${count[$k.=]} / ${count[$k.*]} |"
done
row "x86_64 vorla-host per line vs a direct C loop over the lines" x86_64.Release.host x86_64.Release.direct
row "x86_64 vorla-host per line vs the bare calls" x86_64.Release.host x86_64.Release.module
row "i686 vorla-host per line vs a direct C loop over the lines" i686.Release.host i686.Release.direct
row "i686 vorla-host per line vs the bare calls" i686.Release.host i686.Release.module
