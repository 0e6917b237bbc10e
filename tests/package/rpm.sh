#!/usr/bin/env bash
# The RPM of a native build: cpack -G RPM made under umask 077 (and again,
# the same bytes), the
# requirements rpmbuild found in the binaries, the files and modes it holds,
# no folder another package owns, and the package installed into a
# throwaway root with rpm --root, its tool run there, then erased leaving
# nothing of its own.
#
#   tests/package/rpm.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR (a configured and built native preset)" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

umask 077
cpack -G RPM --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
umask 022
rpm=$(ls "$work"/out/vorla-*.rpm)
echo "package: $(basename "$rpm")"
# Made again a moment later, from the same tree: the same bytes.
sleep 1
(unset SOURCE_DATE_EPOCH; umask 077; cpack -G RPM --config "$build/CPackConfig.cmake" -B "$work/again" \
  >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
cmp -s "$rpm" "$work/again/$(basename "$rpm")" || { echo "two packagings of one tree differ"; exit 1; }
echo "reproducible: packaged twice, the same bytes"
for tag in NAME VERSION RELEASE LICENSE SUMMARY; do
  echo "  $tag: $(rpm -qp --qf "%{$tag}" "$rpm")"
done
# The development pair's release sorts below one's own pair's of the same
# version, so that rpm -U of the latter replaces the former.
if "$build/bin/vorla-host" info | grep -q '^key        development key'; then
  [ "$(rpm -qp --qf '%{RELEASE}' "$rpm")" = 0.devkey ] || { echo "a development-pair package without release 0.devkey"; exit 1; }
fi
version=$(rpm -qp --qf '%{VERSION}' "$rpm")
order=$(rpm --eval "%{lua: print(rpm.vercmp('$version-0.devkey', '$version-1'))}")
[ "$order" = -1 ] || { echo "rpm orders $version-0.devkey not below $version-1 ($order)"; exit 1; }
[ "$(rpm -qp --qf '%{PACKAGER}' "$rpm")" != "(none)" ] || { echo "no Packager"; exit 1; }
# Its changelog is its own, its newest entry of this version and release.
newest=$(rpm -qp --changelog "$rpm" | head -1)
case $newest in *" - $version-$(rpm -qp --qf '%{RELEASE}' "$rpm")") ;;
  *) echo "the RPM's changelog begins: $newest"; exit 1 ;; esac
requires=$(rpm -qpR "$rpm")
for soname in 'libc.so.6' 'libstdc++.so.6'; do
  grep -qF "$soname" <<<"$requires" || { echo "no requirement on $soname: $requires"; exit 1; }
done
echo "  requires: $(grep -c . <<<"$requires") entries, $soname among them"

listing=$(rpm -qplv "$rpm")
for f in /usr/bin/vorla-host /usr/lib/vorla/Vorla.so /usr/include/vorla/bind.h /usr/lib/cmake/Vorla/VorlaConfig.cmake \
         /usr/lib/pkgconfig/vorla.pc /usr/share/man/man1/vorla-host.1.gz /usr/share/bash-completion/completions/vorla-host \
         /usr/share/doc/vorla/LICENSE /usr/share/doc/vorla/examples/host.c; do
  grep -q " $f\$" <<<"$listing" || { echo "the package lacks $f"; exit 1; }
done
modes=$(awk '{print $1}' <<<"$listing" | sort -u | grep -vxE 'drwxr-xr-x|-rw-r--r--|-rwxr-xr-x' || true)
[ -z "$modes" ] || { echo "entries of modes $modes"; exit 1; }
# A folder it lists it owns, and removes on erase: only its own.
owned=$(grep '^d' <<<"$listing" | awk '{print $NF}' | grep -vE '^/usr/(include/vorla|lib/vorla|lib/cmake/Vorla|share/doc/vorla(/.*)?)$' || true)
[ -z "$owned" ] || { echo "claims folders of other packages: $owned"; exit 1; }
grep -qE 'lintian|/doc/vorla/(changelog\.gz|copyright)$' <<<"$listing" && { echo "ships what only a Debian package is for"; exit 1; }

if [ "$(id -u)" != 0 ]; then
  echo "rpm: built and listed; installing into a root needs root, skipped"
  exit 0
fi
root=$work/root
mkdir -p "$root"
rpm --root "$root" --initdb
# The root holds no C library for rpm to check the requirements against.
rpm --root "$root" --force-debian -i --nodeps "$rpm"
[ "$(rpm --root "$root" -q vorla)" = "$(rpm -qp "$rpm")" ] || { echo "rpm -q does not find the installed package"; exit 1; }
info=$("$root/usr/bin/vorla-host" info)
[ "$(head -1 <<<"$info")" = "module     $root/usr/lib/vorla/Vorla.so" ] || { echo "the installed tool binds: $(head -1 <<<"$info")"; exit 1; }
want=$("$build/bin/vorla-host" encode hello)
got=$("$root/usr/bin/vorla-host" encode hello)
[ "$got" = "$want" ] || { echo "the installed tool makes $got, the build $want"; exit 1; }
# The development pair's package of a version and one's own of the same
# version (its release 1; the same files serve here): rpm -U takes the own
# one over the development one as an upgrade, no force given, and refuses
# the other way round.
release=$(rpm -qp --qf '%{RELEASE}' "$rpm")
other_release=1
[ "$release" = 1 ] && other_release=0.devkey
cpack -G RPM -D CPACK_RPM_PACKAGE_RELEASE=$other_release --config "$build/CPackConfig.cmake" -B "$work/other" \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
other=$(ls "$work"/other/vorla-*.rpm)
if [ "$release" = 1 ]; then own=$rpm devkey=$other; else own=$other devkey=$rpm; fi
[ "$(rpm --root "$root" -q --qf '%{RELEASE}' vorla)" = 0.devkey ] ||
  { rpm --root "$root" --force-debian -e vorla; rpm --root "$root" --force-debian -i --nodeps "$devkey"; }
rpm --root "$root" --force-debian -U --nodeps "$own" || { echo "rpm -U does not take the own pair's package over the development pair's"; exit 1; }
[ "$(rpm --root "$root" -q --qf '%{RELEASE}' vorla)" = 1 ] || { echo "rpm -U left release $(rpm --root "$root" -q --qf '%{RELEASE}' vorla)"; exit 1; }
! rpm --root "$root" --force-debian -U --nodeps "$devkey" 2>/dev/null || { echo "rpm -U took the development pair's package over one's own"; exit 1; }
echo "rpm: the own pair's package upgrades the development pair's, not the other way round"
rpm --root "$root" --force-debian -e vorla
left=$(find "$root/usr" -mindepth 1 \( -name '*vorla*' -o -name 'Vorla*' -o -type f \) 2>/dev/null || true)
[ -z "$left" ] || { echo "left after rpm -e: $left"; exit 1; }
echo "rpm: installed into a throwaway root, the tool binds /usr/lib/vorla/Vorla.so and makes the build's tokens, erased clean"
