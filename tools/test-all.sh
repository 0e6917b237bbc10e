#!/usr/bin/env bash
# Runs every test suite: native, 32-bit Linux, aarch64 and big-endian s390x
# Linux under qemu-user, 32- and 64-bit Windows under Wine (built by MinGW-w64
# gcc, and again by clang with lld), ASan+UBSan, TSan, valgrind memcheck on
# every test program, and the fuzz targets for a bounded time. Installs what
# is missing first. Ends with one "suites: N passed, M failed" line and fails
# if any suite did.
set -uo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh || { echo "setup failed" >&2; exit 1; }

# 32-bit and 64-bit Windows programs each run in a Wine prefix of their own,
# the ones the test presets name: in this checkout's build folder, so that
# a run from another checkout at the same time shares no prefix, server or
# scratch folder with this one.
export WINEDEBUG=-all
wine32_prefix=$PWD/build/wine-vorla
wine64_prefix=$PWD/build/wine-vorla64
passed=0
failed=0
failures=()

# stage NAME COMMAND...: runs one suite and counts it.
stage() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: passed in $((SECONDS - start)) s"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "=== $name: FAILED after $((SECONDS - start)) s"
  fi
}

preset_suite() {
  local preset=$1
  cmake --preset "$preset" >"build/$preset.configure.log" 2>&1 || { cat "build/$preset.configure.log"; return 1; }
  cmake --build --preset "$preset" || return 1
  ctest --preset "$preset"
}

# Every test program of the native build under valgrind's memcheck, several
# at once: any error or leak fails the stage.
memcheck() {
  python3 tools/memcheck.py build/native
}

# wine_prefix ARCH DIR: one Wine server for all programs of a prefix, instead
# of one start per program. Its services are started here, away from CTest:
# started by a test, they keep that test's output pipe open as long as the
# server lives, and CTest waits.
wine_prefix() {
  mkdir -p "$2"
  WINEARCH=$1 WINEPREFIX=$2 wineserver -p 2>/dev/null || true
  WINEARCH=$1 WINEPREFIX=$2 wine wineboot </dev/null >/dev/null 2>&1 || true
}
stop_wine() {
  WINEPREFIX=$wine32_prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$wine64_prefix wineserver -k 2>/dev/null || true
}

windows_suite() {
  (export WINEPREFIX=$2 && preset_suite "$1")
}

mkdir -p build
wine_prefix win32 "$wine32_prefix"
wine_prefix win64 "$wine64_prefix"
trap stop_wine EXIT

stage native preset_suite native
stage linux32 preset_suite linux32
stage linux32-sse2 preset_suite linux32-sse2
stage aarch64 preset_suite aarch64
stage s390x preset_suite s390x
stage windows windows_suite windows "$wine32_prefix"
stage windows64 windows_suite windows64 "$wine64_prefix"
stage windows-clang windows_suite windows-clang "$wine32_prefix"
stage windows64-clang windows_suite windows64-clang "$wine64_prefix"
stage asan+ubsan preset_suite asan
stage tsan preset_suite tsan
stage valgrind memcheck
if [ -x fuzz/run.sh ]; then stage fuzz fuzz/run.sh; fi
for extra in tools/test-*.d/*.sh; do
  [ -e "$extra" ] && stage "$(basename "$extra" .sh)" bash "$extra"
done

stop_wine
[ ${#failures[@]} -eq 0 ] || echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
