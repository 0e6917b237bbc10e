#!/usr/bin/env bash
# Sets up the machine, builds the module for Linux and 32-bit Windows, makes
# the Wine prefix the Windows presets use, and shows it at work: vorla-host binds the Linux module, encodes a text and
# decodes it back.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
# The Wine prefix the Windows test presets run in, made now so that the
# first Windows program run by hand prints only its own output.
if command -v wineboot >/dev/null; then
  WINEPREFIX=$HOME/.wine-vorla WINEARCH=win32 WINEDEBUG=-all wineboot -i </dev/null >/dev/null 2>&1 || true
fi
echo
echo "Linux module:   build/native/bin/Vorla.so"
echo "Windows module: build/windows/bin/Vorla.dll"
echo "Linux host:     build/native/bin/vorla-host"
echo "Windows host:   build/windows/bin/vorla-host.exe"
if [ -x build/native/bin/vorla-host ]; then
  host=build/native/bin/vorla-host
  echo
  token=$("$host" encode "hello, VORLA")
  echo "\$ vorla-host encode 'hello, VORLA'"
  echo "$token"
  echo "\$ vorla-host decode '$token'"
  "$host" decode "$token"
fi
