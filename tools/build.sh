#!/usr/bin/env bash
# Sets up the machine, builds the module for Linux and 32-bit Windows, and
# shows it at work: vorla-host binds the Linux module, encodes a text and
# decodes it back.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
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
