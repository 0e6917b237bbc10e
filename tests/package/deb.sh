#!/usr/bin/env bash
# The Debian package of a native build: cpack -G DEB made under umask 077
# (and again, the same bytes),
# lintian with no error or warning it does not override with a reason, its
# control fields, the modes and files it holds under /usr, and the tool run
# from the package unpacked into a scratch root, binding the packaged module
# by default.
#
#   tests/package/deb.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR (a configured and built native preset)" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The strictest umask a maintainer's shell may have must not reach the package.
umask 077
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/vorla_*.deb)
umask 022
echo "package: $(basename "$deb")"
# Made again a moment later, from the same tree: the same bytes (under the
# same umask, which CPack's ar writes into the modes of the package's three
# members, which dpkg does not read).
sleep 1
(unset SOURCE_DATE_EPOCH; umask 077; cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/again" \
  >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
cmp -s "$deb" "$work/again/$(basename "$deb")" || { echo "two packagings of one tree differ"; exit 1; }
echo "reproducible: packaged twice, the same bytes"
lintian --fail-on error,warning "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || { echo "lintian finds errors or warnings"; exit 1; }
echo "lintian: no error, no warning"
# Folders 0755, files 0644 or 0755, whatever the umask above.
modes=$(dpkg-deb -c "$deb" | awk '{print $1}' | sort -u | grep -vxE 'drwxr-xr-x|-rw-r--r--|-rwxr-xr-x' || true)
[ -z "$modes" ] || { echo "entries of modes $modes"; exit 1; }
dpkg-deb --fsys-tarfile "$deb" | tar xO ./usr/share/doc/vorla/changelog.gz | gzip -d >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
case $(dpkg-deb -f "$deb" Version) in "$changelog_version"|"$changelog_version"~devkey) ;;
  *) echo "the Debian changelog is of version $changelog_version"; exit 1 ;; esac
for field in Package Version Architecture Maintainer Depends Description; do
  value=$(dpkg-deb -f "$deb" "$field")
  [ -n "$value" ] || { echo "no $field field"; exit 1; }
  echo "  $field: ${value%%$'\n'*}"
done
case $(dpkg-deb -f "$deb" Depends) in *libc6*) ;; *) echo "Depends is not computed from the binaries"; exit 1 ;; esac
[ "$(dpkg-deb -f "$deb" Recommends)" = bash-completion ] || { echo "bash-completion is not recommended"; exit 1; }
if "$build/bin/vorla-host" info | grep -q '^key        development key'; then
  case $(dpkg-deb -f "$deb" Version) in *~devkey) ;; *) echo "a development-pair package without ~devkey"; exit 1 ;; esac
fi
# One's own pair replaces the development pair's package of a version as an
# upgrade, and a later version replaces either.
version=$(dpkg-deb -f "$deb" Version)
for pair in "${version%~devkey}~devkey lt ${version%~devkey}" "${version%~devkey} lt ${version%~devkey}.1~devkey"; do
  set -- $pair
  dpkg --compare-versions "$1" "$2" "$3" || { echo "dpkg orders $1 not $2 $3"; exit 1; }
done
# And apt, with no force: over the development pair's package installed (a
# copy of this machine's status with it added), the same package made with
# one's own pair (its version without ~devkey) is an upgrade, and an older
# version a downgrade, which apt stops at.
if [ "${version%~devkey}" != "$version" ] && command -v apt-get >/dev/null; then
  cp /var/lib/dpkg/status "$work/status"
  printf '\nPackage: vorla\nStatus: install ok installed\nVersion: %s\nArchitecture: %s\nMaintainer: %s\nDescription: %s\n' \
    "$version" "$(dpkg-deb -f "$deb" Architecture)" "$(dpkg-deb -f "$deb" Maintainer)" "the development pair's" \
    >>"$work/status"
  dpkg-deb -R "$deb" "$work/own"
  for own in "${version%~devkey}:upgraded" "${version%~devkey}~~older:DOWNGRADED"; do
    sed -i "s/^Version: .*/Version: ${own%%:*}/" "$work/own/DEBIAN/control"
    dpkg-deb -b "$work/own" "$work/own.deb" >/dev/null
    apt-get -s --no-install-recommends -o Dir::State::status="$work/status" install "$work/own.deb" >"$work/apt.log" 2>&1 ||
      { cat "$work/apt.log"; exit 1; }
    case ${own#*:} in
      upgraded) grep -q "^1 upgraded" "$work/apt.log" && ! grep -q DOWNGRADED "$work/apt.log" ||
        { echo "apt does not take ${own%%:*} over $version as an upgrade:"; cat "$work/apt.log"; exit 1; } ;;
      *) grep -q "DOWNGRADED" "$work/apt.log" || { echo "apt does not see ${own%%:*} as a downgrade"; exit 1; } ;;
    esac
  done
  echo "apt: one's own pair's ${version%~devkey} upgrades $version, no force"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/vorla-host usr/lib/vorla/Vorla.so usr/include/vorla/bind.h usr/lib/cmake/Vorla/VorlaConfig.cmake \
         usr/lib/pkgconfig/vorla.pc usr/share/man/man1/vorla-host.1.gz usr/share/bash-completion/completions/vorla-host \
         usr/share/doc/vorla/LICENSE usr/share/doc/vorla/copyright usr/share/doc/vorla/changelog.gz usr/share/doc/vorla/README.md.gz usr/share/doc/vorla/CHANGELOG.md.gz \
         usr/share/doc/vorla/examples/host.c; do
  [ -f "$root/$f" ] || { echo "the package lacks /$f"; exit 1; }
done
# Stripped of the compilers' .comment too.
for f in usr/bin/vorla-host usr/lib/vorla/Vorla.so; do
  ! readelf -S "$root/$f" | grep -q '\.comment' || { echo "/$f keeps its .comment section"; exit 1; }
done
# Nothing outside /usr.
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -vE '^\./(usr/.*)?$' || true)
[ -z "$outside" ] || { echo "outside /usr: $outside"; exit 1; }

info=$("$root/usr/bin/vorla-host" info)
[ "$(head -1 <<<"$info")" = "module     $root/usr/lib/vorla/Vorla.so" ] || { echo "the packaged tool binds: $(head -1 <<<"$info")"; exit 1; }
want=$("$build/bin/vorla-host" encode hello)
got=$("$root/usr/bin/vorla-host" encode hello)
[ "$got" = "$want" ] || { echo "the packaged tool makes $got, the build $want"; exit 1; }
[ "$("$root/usr/bin/vorla-host" decode "$got")" = hello ] || { echo "the packaged tool does not decode its token"; exit 1; }
echo "deb: unpacked, the tool binds /usr/lib/vorla/Vorla.so and makes the build's tokens"
