#!/usr/bin/env bash
# Installs the Debian packages the build and every test suite need, when any is missing.
# Safe to run again: it does nothing once all are present.
set -euo pipefail

# gcc-multilib and g++-multilib would do for -m32, but Debian has them conflict
# with every cross compiler; the versioned multilib packages and the i386
# kernel headers give -m32 the same and live beside the cross compilers.
packages=(
  cmake ninja-build g++ pkg-config python3 groff-base dpkg-dev
  gcc-12-multilib g++-12-multilib linux-libc-dev:i386
  googletest libgtest-dev libbenchmark-dev libssl-dev libssl-dev:i386 openssl
  clang lld llvm libclang-rt-14-dev valgrind acl attr
  vim neovim nano emacs-nox elpa-undo-tree
  ansible-core openssh-server openssh-client
  lintian rpm msitools wixl
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
)

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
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
