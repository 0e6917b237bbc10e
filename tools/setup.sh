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
  ansible-lint pylint yamllint pycodestyle python3-voluptuous python3-pytest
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
# A package that runs a service (openssh-server) is installed for the tests
# alone, which start their own: no service of it is started meanwhile, as
# Debian's policy-rc.d lets an installer say, nor left enabled after.
services=()
for p in "${missing[@]}"; do
  [ "$p" = openssh-server ] && services+=(ssh.service ssh.socket)
done
own_policy=0
if [ ${#services[@]} -gt 0 ] && [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\n# tools/setup.sh: no service starts while it installs\nexit 101\n' |
    $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod 0755 /usr/sbin/policy-rc.d
  own_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
[ "$own_policy" = 0 ] || $sudo rm -f /usr/sbin/policy-rc.d
if [ ${#services[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
  $sudo systemctl disable --now "${services[@]}" >/dev/null 2>&1 || true
fi
exit $status
