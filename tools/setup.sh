#!/usr/bin/env bash
# Installs the Debian packages the build and every test suite need, when any is missing.
# Safe to run again: it does nothing once all are present.
set -euo pipefail

packages=(
  cmake ninja-build g++ gcc-multilib g++-multilib
  googletest libgtest-dev libbenchmark-dev libssl-dev openssl
  clang libclang-rt-14-dev valgrind
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32
)

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${packages[@]}"; do
  case "$p" in wine32) q="wine32:i386" ;; *) q="$p" ;; esac
  dpkg-query -W -f='${Status}' "$q" 2>/dev/null | grep -q 'install ok installed' || missing+=("$q")
done

if [ "$need_i386" = 0 ] && [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
if [ "$need_i386" = 1 ]; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
