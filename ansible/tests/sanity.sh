#!/usr/bin/env bash
# The collection's own checks, as ansible-test sanity and ansible-lint run
# them: validate-modules (each module's documentation against the options
# it reads), pylint with ansible-test's collection rules, pycodestyle,
# yamllint, compile for every Python the controller and hosts may run, and
# ansible-lint's production profile; with BIN_DIR, the unit tests
# (tests/unit) as ansible-test units runs them, pytest with the filters
# against the vorla-host and modules there. ansible-test itself builds its
# virtual environments from the network, which a build machine may not
# reach, so its checkers run here on Debian's packages, with ansible-test's
# own configuration.
#
#   ansible/tests/sanity.sh [BIN_DIR]   # the folder of vorla-host, Vorla.so and other_key/Vorla.so
#
# Ends with "sanity: N passed, M failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=
if [ $# -gt 0 ]; then bin=$(cd "$1" && pwd) || exit 1; fi
python=/usr/bin/python3
test_root=$($python -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))') || exit 1
sanity=$test_root/_util/controller/sanity
work=$(mktemp -d /tmp/vorla-sanity-XXXXXX)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# The collection where Ansible looks for it: ansible_collections/NAMESPACE/NAME.
root=$work/ansible_collections/vorla/tokens
mkdir -p "$(dirname "$root")"
cp -r "$here/../collection" "$root"
passed=0
failed=0
check() {  # check WHAT COMMAND...: one check, its output shown when it fails
  local what=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
    cat "$work/out"
  fi
}

cd "$root" || exit 1
check "validate-modules" bash -c '
  out=$(PYTHONPATH="$1/validate-modules:$2" ANSIBLE_COLLECTIONS_PATH="$2" "$3" "$1/validate-modules/validate.py" \
    --collection ansible_collections/vorla/tokens --collection-version 1.1.0 --arg-spec plugins/modules/*.py 2>&1)
  # Each finding the ignore file names, with its reason, is let through.
  left=$(printf "%s\n" "$out" | grep . | while IFS= read -r line; do
    file=${line%%:*}
    code=${line#*: E}
    code=${code%% *}
    grep -q "^$file validate-modules:$code # ." tests/sanity/ignore-2.14.txt || printf "%s\n" "$line"
  done)
  [ -z "$left" ] || { printf "%s\n" "$left"; exit 1; }' _ "$sanity" "$work" "$python"
check "pylint" env ANSIBLE_TEST_MODULES_PATH="$($python -c 'import ansible.modules, os; print(os.path.dirname(ansible.modules.__file__))')" \
  ANSIBLE_TEST_MODULE_UTILS_PATH="$($python -c 'import ansible.module_utils, os; print(os.path.dirname(ansible.module_utils.__file__))')" \
  PYTHONPATH="$work:$sanity/pylint/plugins" "$python" -m pylint --rcfile "$sanity/pylint/config/collection.cfg" \
  --load-plugins deprecated,string_format,unwanted plugins/ tests/unit/
check "pycodestyle" "$python" -m pycodestyle --max-line-length 160 \
  --ignore "$(paste -sd, "$sanity/pep8/current-ignore.txt")" plugins/ tests/unit/
check "yamllint" yamllint -d '{extends: default, rules: {line-length: {max: 160}, document-start: disable, truthy: disable}}' \
  roles playbooks galaxy.yml meta plugins/filter changelogs
check "compile" "$python" -m py_compile plugins/modules/*.py plugins/module_utils/*.py plugins/filter/*.py tests/unit/plugins/*/*.py
check "ansible-lint, production profile" env ANSIBLE_COLLECTIONS_PATH="$work" ansible-lint --offline --nocolor

check "every ignored finding has its reason" bash -c '! grep -v " # ." tests/sanity/ignore-*.txt'
if [ -n "$bin" ]; then
  check "units" env VORLA_BIN="$bin" PYTHONPATH="$work" PYTHONDONTWRITEBYTECODE=1 \
    "$python" -m pytest -q -p no:cacheprovider tests/unit
fi
echo "sanity: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
