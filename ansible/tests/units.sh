#!/usr/bin/env bash
# The collection's unit tests (tests/unit in the collection), as ansible-test
# units runs them: pytest over the collection where Ansible looks for it,
# the filters against the vorla-host and modules of BIN_DIR.
#
#   ansible/tests/units.sh BIN_DIR   # the folder of vorla-host, Vorla.so and other_key/Vorla.so
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd) || exit 1
work=$(mktemp -d /tmp/vorla-units-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 LANG=C.UTF-8
root=$work/ansible_collections/vorla/tokens
mkdir -p "$(dirname "$root")"
cp -r "$here/../collection" "$root"
cd "$root" || exit 1
VORLA_BIN=$bin PYTHONPATH=$work PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/unit
