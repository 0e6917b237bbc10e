#!/usr/bin/env bash
# The whole README, every block in order in a scratch copy of the checkout,
# as a reader on a fresh machine runs it: tools/build.sh, the key, the hosts,
# the packages, the operator's transcripts under Linux and Wine, the
# releases. The native build (built by the native stage; built here if it is
# not there) only tells the development pair's tokens apart.
set -uo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/native/bin/vorla-host ]; then
  cmake --preset native >/dev/null && cmake --build --preset native || exit 1
fi
exec python3 tests/readme_transcripts.py page . build/native
