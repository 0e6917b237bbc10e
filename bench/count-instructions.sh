#!/usr/bin/env bash
# Instructions per call of encode and decode, the loaded module against the
# OpenSSL EVP peers, counted by callgrind: a run of 2N calls less a run of
# N calls, divided by N, so loading and set-up cancel out. Counts repeat
# exactly from run to run, where nanoseconds do not.
#
#   bench/count-instructions.sh          # builds the bench preset, counts both
#   bench/count-instructions.sh --m32    # the 32-bit Linux module (gcc -m32), beside the
#                                        # peers built -m32 where OpenSSL for i386 is installed
#   N=5000 bench/count-instructions.sh   # another N (default 1000)
#
# Then the module's instructions per call by function, and a check that
# OpenSSL takes its AES-NI path under valgrind: its count rises when
# OPENSSL_ia32cap masks the AES-NI bit (bit 57, CPUID.1:ECX bit 25).
set -euo pipefail
cd "$(dirname "$0")/.."

n=${N:-1000}
m32=0
[ "${1:-}" = "--m32" ] && m32=1

if [ $m32 = 1 ]; then
  build=build/bench32
  # The peers need OpenSSL for i386 (Debian's libssl-dev:i386); without it
  # the module is counted alone.
  openssl32=()
  impls="module"
  if [ -e /usr/lib/i386-linux-gnu/libcrypto.so ]; then
    openssl32=(-DVORLA_WITH_OPENSSL=ON -DOPENSSL_CRYPTO_LIBRARY=/usr/lib/i386-linux-gnu/libcrypto.so
               -DOPENSSL_INCLUDE_DIR=/usr/include)
    impls="module lean reference"
  fi
  cmake -S . -B $build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVORLA_TESTS=OFF -DVORLA_BENCH=ON "${openssl32[@]}" >/dev/null 2>&1 ||
    cmake -S . -B $build
  cmake --build $build --target bench_calls >/dev/null
else
  build=build/bench
  cmake --preset bench >/dev/null 2>&1 || cmake --preset bench
  cmake --build --preset bench >/dev/null
  impls="module lean reference"
fi
driver=$build/bin/bench_calls
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# total FILE: the instructions a callgrind run collected.
total() { sed -n 's/^summary: *//p' "$1"; }

# count IMPL OP: runs N and 2N calls, leaves out/IMPL.OP.{1,2}.
count() {
  local k
  for k in 1 2; do
    valgrind --tool=callgrind --callgrind-out-file="$out/$1.$2.$k" \
      "$driver" "$1" "$2" $((k * n)) >/dev/null 2>"$out/$1.$2.$k.log" ||
      { cat "$out/$1.$2.$k.log" >&2; exit 1; }
  done
}

# per_call IMPL OP: instructions per call.
per_call() { echo $(( ($(total "$out/$1.$2.2") - $(total "$out/$1.$2.1")) / n )); }

for impl in $impls; do
  for op in encode decode; do count $impl $op; done
done

echo "instructions per call ($(basename $build), N = $n and 2N)"
if [ "$impls" = module ]; then
  printf '%-8s %10s\n' op module
  for op in encode decode; do printf '%-8s %10d\n' $op "$(per_call module $op)"; done
else
  # lean: OpenSSL with the cipher fetched once; reference: fetched per call.
  printf '%-8s %8s %8s %10s %12s %17s\n' op module lean reference module/lean module/reference
  for op in encode decode; do
    m=$(per_call module $op)
    l=$(per_call lean $op)
    r=$(per_call reference $op)
    printf '%-8s %8d %8d %10d %12s %17s\n' $op "$m" "$l" "$r" \
      "$(awk -v m="$m" -v r="$l" 'BEGIN{printf "%.3f", m/r}')" "$(awk -v m="$m" -v r="$r" 'BEGIN{printf "%.3f", m/r}')"
  done
fi

# by_function IMPL OP: instructions per call of each function (self cost),
# largest first.
by_function() {
  local a b
  a=$(mktemp -p "$out")
  b=$(mktemp -p "$out")
  callgrind_annotate --threshold=100 "$out/$1.$2.1" >"$a"
  callgrind_annotate --threshold=100 "$out/$1.$2.2" >"$b"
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
    f ~ /aes_(inv_)?cipher/ { p["rounds (aes_cipher, aes_inv_cipher)"] += n; next }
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

# decode of a 1 MiB token of one character outside the alphabet, per byte.
echo
for c in '!' '=' '*'; do
  for k in 1 2; do
    valgrind --tool=callgrind --callgrind-out-file="$out/junk.$k" "$driver" module decode $((k * 2)) "junk$c" \
      >/dev/null 2>&1
  done
  awk -v a="$(total "$out/junk.1")" -v b="$(total "$out/junk.2")" -v c="$c" \
    'BEGIN { printf "decode of a 1 MiB token of %s: %.2f instructions a byte\n", c, (b - a) / 2 / 1048576 }'
done

for op in encode decode; do
  echo
  echo "module $op, instructions per call by function"
  by_function module $op | tee "$out/parts.$op"
  echo "  by part:"
  by_part <"$out/parts.$op" | sed 's/^/  /'
done

if [ $m32 = 0 ]; then
  echo
  echo "reference encode, largest functions"
  by_function reference encode | head -12
  for k in 1 2; do
    OPENSSL_ia32cap="~0x200000000000000" valgrind --tool=callgrind \
      --callgrind-out-file="$out/noaes.$k" "$driver" reference encode $((k * n)) >/dev/null 2>&1
  done
  masked=$(( ($(total "$out/noaes.2") - $(total "$out/noaes.1")) / n ))
  echo
  echo "reference encode with AES-NI masked: $masked instructions per call," \
    "against $(per_call reference encode) with it"
fi
