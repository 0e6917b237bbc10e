#!/usr/bin/env bash
# One version in every place that names it: the project's (CMakeLists.txt),
# vorla-host --version, the manual page, the Debian changelog, the Ansible
# collection and the newest release of CHANGELOG.md. The packages, the
# pkg-config and CMake files and the Windows version resources take it
# from the project itself.
#
#   tests/versions.sh SOURCE_DIR TOOL
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR TOOL" >&2; exit 2; }
source=$1 tool=$2
version=$(sed -n 's/^project(vorla VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || { echo "no version in CMakeLists.txt"; exit 1; }
echo "project: $version"
failed=0
check() {
  if [ "$2" = "$version" ]; then echo "$1: $2"; else echo "$1: '$2', not $version"; failed=1; fi
}
check "vorla-host --version" "$("$tool" --version | awk '{print $2}')"
check "manual page" "$(sed -n 's/^\.TH .* "vorla \([0-9.]*\)".*/\1/p' "$source/vorla-host/vorla-host.1")"
check "Debian changelog" "$(sed -n '1s/^vorla (\([^)]*\)).*/\1/p' "$source/cmake/debian/changelog.in")"
check "Ansible collection" "$(sed -n 's/^version: //p' "$source/ansible/collection/galaxy.yml")"
check "CHANGELOG.md" "$(sed -n 's/^## \([0-9][0-9.]*\) - .*/\1/p' "$source/CHANGELOG.md" | head -1)"
exit $failed
