#!/usr/bin/env bash
# The Windows Installer package of a Windows build: made by cpack (as the
# build's package target makes it) under umask 077, installed by msiexec /i
# into a throwaway Wine prefix, the installed tool run by its name alone
# from another folder; a rebuild of the same version installed over it as
# its upgrade, one entry in the installed programs that says where it is
# (and, for the development pair, so); then removed by msiexec /x, leaving
# no file, no registry key and the system PATH as it was before.
#
#   tests/package/msi.sh BUILD_DIR     (WINEARCH win32 or win64 in the environment)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR (a configured and built Windows preset)" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

umask 077
for out in first again; do
  cpack --config "$build/CPackConfig.cmake" -B "$work/$out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
done
umask 022
msi=$(ls "$work"/first/vorla-*.msi) again=$(ls "$work"/again/vorla-*.msi)
echo "package: $(basename "$msi")"
# The programs carry their versions in the File table, as their resources do.
files=$(msiinfo export "$msi" File)
for f in vorla-host.exe Vorla.dll; do
  grep -qE "$f"$'\t'"[0-9]+"$'\t'"[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+" <<<"$files" || { echo "no version for $f in the File table"; exit 1; }
done

wineboot -i </dev/null >/dev/null 2>&1
# A 64-bit package registers itself in the 64-bit view of the registry, which
# wine's reg does not show by default.
view=()
[ "${WINEARCH:-}" = win64 ] && view=(/reg:64)
reg_query() { wine reg query "$@" "${view[@]}" </dev/null 2>/dev/null | tr -d '\r'; }
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
path_before=$(wine reg query "$environment" /v PATH </dev/null | tr -d '\r')
wine msiexec /i "$(winepath -w "$msi")" /qn </dev/null
folder="$WINEPREFIX/drive_c/Program Files/VORLA"
for f in vorla-host.exe Vorla.dll include/vorla/bind.h cmake/VorlaConfig.cmake LICENSE README.md examples/host.c; do
  [ -f "$folder/$f" ] || { echo "not installed: C:\\Program Files\\VORLA\\$f"; exit 1; }
done
path=$(wine reg query "$environment" /v PATH </dev/null | tr -d '\r')
grep -qF 'C:\Program Files\VORLA' <<<"$path" || { echo "the folder is not on the system PATH: $path"; exit 1; }

# By its name alone, from a folder of its own: found on PATH, binding the
# module beside it, making the build's tokens.
mkdir -p "$WINEPREFIX/drive_c/elsewhere"
run() { wine cmd /c "cd /d C:\\elsewhere && $*" </dev/null | tr -d '\r'; }
info=$(run vorla-host info)
[ "$(head -1 <<<"$info")" = 'module     C:\Program Files\VORLA\Vorla.dll' ] || { echo "the installed tool binds: $(head -1 <<<"$info")"; exit 1; }
want=$(wine "$build/bin/vorla-host.exe" encode hello </dev/null | tr -d '\r')
got=$(run vorla-host encode hello)
[ "$got" = "$want" ] || { echo "the installed tool makes $got, the build $want"; exit 1; }
echo "installed: C:\\Program Files\\VORLA on PATH, vorla-host found by name, the build's tokens"

# The rebuild takes its place: one entry in the installed programs.
wine msiexec /i "$(winepath -w "$again")" /qn </dev/null
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entries=()
for key in $(reg_query "$uninstall" | grep -o '{[0-9A-Fa-f-]*}'); do
  reg_query "$uninstall\\$key" | grep -q 'DisplayName.*VORLA' && entries+=("$key")
done
[ ${#entries[@]} -eq 1 ] || { echo "${#entries[@]} entries of VORLA in the installed programs"; exit 1; }
entry=$(reg_query "$uninstall\\${entries[0]}")
grep InstallLocation <<<"$entry" | grep -qF 'C:\Program Files\VORLA' || { echo "no InstallLocation: $entry"; exit 1; }
if grep -q '^key        development key' <<<"$info"; then
  grep -q 'DisplayName.*development key' <<<"$entry" || { echo "a development-pair package: $(grep DisplayName <<<"$entry")"; exit 1; }
fi
[ "$(run vorla-host encode hello)" = "$want" ] || { echo "the upgraded tool makes other tokens"; exit 1; }
echo "upgraded: one entry,$(grep DisplayName <<<"$entry" | sed 's/.*REG_SZ//'), at C:\\Program Files\\VORLA"

wine msiexec /x "$(winepath -w "$again")" /qn </dev/null
[ ! -e "$folder" ] || { echo "left after msiexec /x:"; find "$folder"; exit 1; }
path=$(wine reg query "$environment" /v PATH </dev/null | tr -d '\r')
[ "$path" = "$path_before" ] || { echo "the system PATH is not as it was: $path_before, now $path"; exit 1; }
! wine reg query 'HKLM\Software\VORLA' "${view[@]}" </dev/null >/dev/null 2>&1 || { echo "the registry keeps HKLM\\Software\\VORLA"; exit 1; }
echo "removed: no file, no registry key left, PATH as it was"
