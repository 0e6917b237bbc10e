#!/usr/bin/env bash
# The tool as a distribution hardens a program that handles secrets: PIE,
# full RELRO (every symbol bound at start, the relocations then read-only),
# a stack protector and fortified string functions, as readelf shows them.
#
#   tests/package/hardening.sh TOOL
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 TOOL" >&2; exit 2; }
tool=$1
dynamic=$(readelf -d "$tool") headers=$(readelf -lW "$tool") symbols=$(readelf --dyn-syms -W "$tool")
failed=0
expect() {
  if grep -qE "$2" <<<"$3"; then echo "$1: yes"; else echo "$1: NO"; failed=1; fi
}
expect "PIE" 'FLAGS_1.*PIE' "$dynamic"
expect "bound at start" 'BIND_NOW|FLAGS.* NOW' "$dynamic"
expect "relocations read-only" 'GNU_RELRO' "$headers"
expect "stack protector" '__stack_chk_fail' "$symbols"
expect "fortified functions" '__[a-z_]+_chk' "$(grep -v __stack_chk <<<"$symbols")"
exit $failed
