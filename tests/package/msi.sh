#!/usr/bin/env bash
# The Windows Installer package of a Windows build: made by cpack (as the
# build's package target makes it) under umask 077, installed by msiexec /i
# into a throwaway Wine prefix, the installed tool run by its name alone
# from another folder, then removed by msiexec /x, leaving no file, no PATH
# entry and no registry key behind.
#
#   tests/package/msi.sh BUILD_DIR     (WINEARCH win32 or win64 in the environment)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR (a configured and built Windows preset)" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

umask 077
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
umask 022
msi=$(ls "$work"/out/vorla-*.msi)
echo "package: $(basename "$msi")"

wineboot -i </dev/null >/dev/null 2>&1
wine msiexec /i "$(winepath -w "$msi")" /qn </dev/null
folder="$WINEPREFIX/drive_c/Program Files/VORLA"
for f in vorla-host.exe Vorla.dll include/vorla/bind.h cmake/VorlaConfig.cmake LICENSE README.md examples/host.c; do
  [ -f "$folder/$f" ] || { echo "not installed: C:\\Program Files\\VORLA\\$f"; exit 1; }
done
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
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

wine msiexec /x "$(winepath -w "$msi")" /qn </dev/null
[ ! -e "$folder" ] || { echo "left after msiexec /x:"; find "$folder"; exit 1; }
path=$(wine reg query "$environment" /v PATH </dev/null | tr -d '\r')
! grep -qF 'VORLA' <<<"$path" || { echo "the system PATH keeps the folder: $path"; exit 1; }
! wine reg query 'HKLM\Software\VORLA' </dev/null >/dev/null 2>&1 || { echo "the registry keeps HKLM\\Software\\VORLA"; exit 1; }
echo "removed: no file, no PATH entry, no registry key left"
