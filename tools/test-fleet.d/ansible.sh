#!/usr/bin/env bash
# The Ansible collection: its sanity and lint checks, its unit tests, then over SSH, on the
# native build's vorla-host and modules (built by the native stage; built
# here if it is not there).
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/native/bin/vorla-host ]; then
  cmake --preset native >/dev/null && cmake --build --preset native || exit 1
fi
bash ansible/tests/sanity.sh build/native/bin || exit 1
exec bash ansible/tests/fleet.sh build/native/bin
