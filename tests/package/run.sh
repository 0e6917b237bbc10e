#!/usr/bin/env bash
# The installed package as a host project uses it: cmake --install into a
# prefix, a project that finds it with find_package(Vorla 1.0 CONFIG) and one
# built with pkg-config's flags, each loading the module from the path the
# package gives; then the prefix is moved and both are built again.
#
#   tests/package/run.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR (a configured and built native preset, e.g. build/native)" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Under root's strictest umask too: every folder below the prefix others may
# enter, or the installed tool would be root's alone.
(umask 077; cmake --install "$build" --prefix "$work/installed" >/dev/null)
closed=$(find "$work/installed" -mindepth 1 -type d ! -perm -0055)
[ -z "$closed" ] || { echo "folders closed to others after an install under umask 077: $closed"; exit 1; }
expected=$("$build/bin/vorla-host" encode hello)
for prefix in installed moved; do
  if [ "$prefix" = moved ]; then mv "$work/installed" "$work/moved"; fi
  p=$work/$prefix
  echo "== prefix $p"
  cmake -S "$here" -B "$work/cmake-$prefix" -DCMAKE_PREFIX_PATH="$p" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/cmake-$prefix" >/dev/null
  out=$("$work/cmake-$prefix/consumer")
  echo "find_package: $out"
  [ "$out" = "$p/lib/vorla/Vorla.so $expected" ] || { echo "expected $p/lib/vorla/Vorla.so $expected"; exit 1; }

  export PKG_CONFIG_PATH=$p/lib/pkgconfig
  cflags=$(pkg-config --cflags vorla)
  module=$(pkg-config --variable=module vorla)
  echo "pkg-config --cflags: $cflags; --variable=module: $module"
  cc -std=c99 -Wall -Wextra -Werror $cflags -DVORLA_MODULE="\"$module\"" "$here/consumer.c" \
    -ldl -o "$work/pkg-consumer"
  out=$("$work/pkg-consumer")
  [ "$(readlink -f "$module")" = "$p/lib/vorla/Vorla.so" ] || { echo "module path $module"; exit 1; }
  [ "${out#* }" = "$expected" ] || { echo "pkg-config consumer: $out"; exit 1; }
  dev=$(pkg-config --variable=development_key vorla)
  want_dev=false
  "$build/bin/vorla-host" info | grep -q '^key        development key' && want_dev=true
  [ "$dev" = "$want_dev" ] || { echo "development_key=$dev, the module says $want_dev"; exit 1; }

  # The installed example builds and runs as its comment says.
  docs=$p/share/doc/vorla/examples
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror $(pkg-config --cflags vorla) "$docs/host.c" $(pkg-config --libs vorla) \
    -o "$work/example-host"
  out=$("$work/example-host" "$module" hello)
  case "$out" in *"token  $expected"*"text   hello"*) ;; *) echo "installed host.c: $out"; exit 1 ;; esac
  [ -f "$docs/host.py" ] || { echo "host.py is not installed"; exit 1; }
  # And the installed C++ host through its CMake consumer, which runs the
  # installed module by default.
  cmake -S "$docs/consumer" -B "$work/consumer-$prefix" -DCMAKE_PREFIX_PATH="$p" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
  cmake --build "$work/consumer-$prefix" >/dev/null
  out=$("$work/consumer-$prefix/my_host")
  case "$out" in *"token  $("$build/bin/vorla-host" encode 'hello, VORLA')"*"text   hello, VORLA"*) ;;
    *) echo "installed consumer: $out"; exit 1 ;; esac
done

# The version file refuses a major version the package is not.
mkdir -p "$work/v2"
sed 's/find_package(Vorla 1.0/find_package(Vorla 2.0/' "$here/CMakeLists.txt" >"$work/v2/CMakeLists.txt"
cp "$here/consumer.c" "$work/v2/"
if cmake -S "$work/v2" -B "$work/cmake-v2" -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null 2>&1; then
  echo "find_package(Vorla 2.0) found version 1"
  exit 1
fi
echo "package: 2 prefixes, find_package and pkg-config each; version 2.0 refused"
