#!/usr/bin/env bash
# The vorla.tokens collection driven by ansible-playbook over SSH, against a
# fleet of sshd on loopback ports that this script starts with a throwaway
# key: the filters against vorla-host, check mode writing nothing, a real
# run, a second run changing nothing, a host whose file cannot be replaced
# (chattr +i), a host that is down, the rolling rotation with a failing
# batch rolled back, and no text in the clear in any -vvv --diff output.
#
#   ansible/tests/fleet.sh BIN_DIR   # the folder of vorla-host, Vorla.so and other_key/Vorla.so
#
# Ends with "fleet: N passed, M failed".
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
tool=$bin/vorla-host
old=$bin/Vorla.so
new=$bin/other_key/Vorla.so
for f in "$tool" "$old" "$new" /usr/sbin/sshd "$(command -v ansible-playbook)"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "fleet: $f is missing"; exit 1; }
done

work=$(mktemp -d /tmp/vorla-fleet-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  chattr -i "$work"/hosts/*/* 2>/dev/null
  rm -rf "$work" /tmp/.vorla-fleet-ansible
}
trap cleanup EXIT
passed=0
failed=0
check() {  # check WHAT COMMAND...: one assertion
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what"
  fi
}

# Ansible wants a UTF-8 locale, whatever the caller's is.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_NOCOLOR=1 \
  ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=/tmp/.vorla-fleet-ansible ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_FORCE_COLOR=0 ANSIBLE_DEPRECATION_WARNINGS=0

# The collection, built and installed as a user would.
ansible-galaxy collection build "$here/../collection" --output-path "$work" >/dev/null || exit 1
ansible-galaxy collection install "$work"/vorla-tokens-*.tar.gz -p "$work/collections" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

# Each plugin documented where ansible-doc finds it.
for doc in "vorla.tokens.rekey" "vorla.tokens.verify" "-t filter vorla.tokens.encode" "-t filter vorla.tokens.decode"; do
  # shellcheck disable=SC2086
  check "ansible-doc $doc" bash -c 'ansible-doc $1 2>&1 | grep -q "^EXAMPLES\|^> VORLA"' _ "$doc"
done

# The fleet: one sshd per host on a loopback port, root by a throwaway key.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || exit 1
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key" || exit 1
cp "$work/client_key.pub" "$work/authorized_keys"
mkdir -p /run/sshd
hosts=(h1 h2 h3 h4)
port_of() { echo $((20000 + RANDOM % 20000)); }
: >"$work/inventory"
echo "[fleet]" >>"$work/inventory"
for h in "${hosts[@]}"; do
  for attempt in 1 2 3 4 5; do
    port=$(port_of)
    cat >"$work/sshd-$h.conf" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd-$h.pid
Subsystem sftp internal-sftp
EOF
    /usr/sbin/sshd -D -e -f "$work/sshd-$h.conf" >"$work/sshd-$h.log" 2>&1 </dev/null &
    pid=$!
    for _ in $(seq 50); do
      grep -q "Server listening" "$work/sshd-$h.log" && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    if grep -q "Server listening" "$work/sshd-$h.log"; then
      pids+=($pid)
      break
    fi
    kill $pid 2>/dev/null
  done
  mkdir -p "$work/hosts/$h"
  echo "$h ansible_host=127.0.0.1 ansible_port=$port vorla_dir=$work/hosts/$h" >>"$work/inventory"
done
# A host that is down: a port nobody listens on.
cat >>"$work/inventory" <<EOF
[down]
h5 ansible_host=127.0.0.1 ansible_port=1 vorla_dir=$work/hosts/h5
[all:vars]
ansible_user=root
ansible_ssh_private_key_file=$work/client_key
ansible_ssh_common_args=-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o ConnectTimeout=5
vorla_host=$tool
vorla_old_module=$old
vorla_new_module=$new
vorla_files=["{{ vorla_dir }}/app.ini", "{{ vorla_dir }}/service.json"]
EOF

# Each host's files hold tokens of the old module; the texts are known here
# only, to be looked for in everything Ansible prints.
texts=()
for h in "${hosts[@]}"; do
  a="pw-$h-$RANDOM$RANDOM"
  b="key-$h-$RANDOM$RANDOM"
  texts+=("$a" "$b")
  printf '[db]\npassword = %s\n' "$("$tool" --module "$old" encode "$a")" >"$work/hosts/$h/app.ini"
  printf '{"api": {"key": "%s"}}\n' "$("$tool" --module "$old" encode "$b" | sed 's|/|\\/|g')" \
    >"$work/hosts/$h/service.json"
done
all_output=$work/all-output.txt
: >"$all_output"

playbook() {  # playbook NAME YAML [ARGS...]: runs it, -vvv --diff, output kept; its status
  local name=$1 yaml=$2
  shift 2
  printf '%s\n' "$yaml" >"$work/$name.yml"
  ansible-playbook -i "$work/inventory" -vvv --diff "$@" "$work/$name.yml" >"$work/$name.out" 2>&1
  local status=$?
  cat "$work/$name.out" >>"$all_output"
  return $status
}
recap() {  # recap NAME HOST FIELD=N: the play recap says so of the host
  grep -E "^$2 +:" "$work/$1.out" | tail -1 | grep -qE "(^| )$3( |$)"
}
valid_under() {  # valid_under MODULE FILE: every token of FILE that module's
  "$tool" --module "$1" view "$2" >/dev/null 2>&1
}
sums() { (cd "$work/hosts" && md5sum */*.ini */*.json); }

rekey_play='- hosts: "{{ targets | default(\"fleet\") }}"
  gather_facts: false
  tasks:
    - vorla.tokens.rekey:
        paths: "{{ vorla_files }}"
        from: "{{ vorla_old_module }}"
        to: "{{ vorla_new_module }}"
        vorla_host: "{{ vorla_host }}"'

# The filters on the controller give vorla-host's tokens and texts.
filters='- hosts: localhost
  connection: local
  gather_facts: false
  vars:
    text: "filter text"
  tasks:
    - copy:
        dest: "'$work'/filtered.txt"
        content: "{{ text | vorla.tokens.encode(module=\"'$old'\", vorla_host=\"'$tool'\") }}\n{{ (text | vorla.tokens.encode(module=\"'$old'\", vorla_host=\"'$tool'\")) | vorla.tokens.decode(module=\"'$old'\", vorla_host=\"'$tool'\") }}\n"
      no_log: true'
check "filters run" playbook filters "$filters"
check "encode filter makes vorla-host's token" \
  test "$(sed -n 1p "$work/filtered.txt")" = "$("$tool" --module "$old" encode 'filter text')"
check "decode filter gives the text back" test "$(sed -n 2p "$work/filtered.txt")" = "filter text"

# Check mode: changed reported, nothing written.
before=$(sums)
check "check mode runs" playbook check "$rekey_play" --check
check "check mode reports a change" recap check h1 changed=1
check "check mode writes nothing" test "$(sums)" = "$before"

# A host whose file cannot be replaced fails with the tool's words, as it
# was; the others go on. A host that is down is unreachable.
chattr +i "$work/hosts/h3/app.ini" 2>/dev/null && immutable=1 || immutable=0
h3_before=$(md5sum <"$work/hosts/h3/app.ini")
playbook real "$rekey_play" -e targets=fleet:down
for h in h1 h2 h4; do
  check "$h rekeyed" recap real "$h" changed=1
  check "$h app.ini under the new key" valid_under "$new" "$work/hosts/$h/app.ini"
  check "$h service.json under the new key" valid_under "$new" "$work/hosts/$h/service.json"
done
check "the host that is down is unreachable" recap real h5 unreachable=1
if [ "$immutable" = 1 ]; then
  check "the immutable file's host fails" recap real h3 failed=1
  check "in the tool's words" grep -q "cannot be replaced\|immutable\|Operation not permitted" "$work/real.out"
  check "the immutable file is as it was" test "$(md5sum <"$work/hosts/h3/app.ini")" = "$h3_before"
  check "the host's other file is rekeyed all the same" valid_under "$new" "$work/hosts/h3/service.json"
  chattr -i "$work/hosts/h3/app.ini"
else
  echo "fleet: no chattr +i on this file system; the immutable host is not tried"
fi
check "diff shows the tokens that change" grep -q "line 2: \[sx01" "$work/real.out"

# The second run, h3 mended: h3 rekeyed, the rest no change.
playbook again "$rekey_play"
check "h3 rekeyed on the second run" recap again h3 changed=1
for h in h1 h2 h4; do
  check "$h no change on the second run" recap again "$h" changed=0
  check "$h ok on the second run" recap again "$h" failed=0
done

# verify: the new module reads all; the old none, which fails the host but
# for report_only.
verify_play='- hosts: fleet
  gather_facts: false
  tasks:
    - vorla.tokens.verify:
        paths: "{{ vorla_files }}"
        module: "{{ mod }}"
        report_only: "{{ only | default(false) }}"
        vorla_host: "{{ vorla_host }}"'
check "verify with the new module passes" playbook verify_new "$verify_play" -e "mod=$new"
playbook verify_old "$verify_play" -e "mod=$old"
check "verify with the old module fails each host" recap verify_old h1 failed=1
check "verify names the places" grep -q "app.ini:2:12" "$work/verify_old.out"
check "report_only does not fail" playbook verify_report "$verify_play" -e "mod=$old" -e only=true

# The rolling rotation, back from new to old: a host a batch; h3's file made
# immutable, so h3's batch fails and is rolled back, and the batch after it
# is not touched.
for h in "${hosts[@]}"; do ln -sfn "$new" "$work/hosts/$h/Vorla.so"; done
chattr +i "$work/hosts/h3/service.json" 2>/dev/null && rolled=1 || rolled=0
playbook rotate "$(cat "$here/../collection/playbooks/rotate.yml")" -e vorla_batch=1 -e vorla_hosts=fleet \
  -e "vorla_old_module=$new" -e "vorla_new_module=$old" -e "vorla_module_link={{ vorla_dir }}/Vorla.so"
status=$?
for h in h1 h2; do
  check "$h rotated in its batch" valid_under "$old" "$work/hosts/$h/app.ini"
  check "$h's application on the rotated module" test "$(readlink "$work/hosts/$h/Vorla.so")" = "$old"
done
if [ "$rolled" = 1 ]; then
  check "the failing batch ends the play in failure" test "$status" -ne 0
  check "h3 rolled back to where it was" valid_under "$new" "$work/hosts/h3/app.ini"
  check "h3's application on its module still" test "$(readlink "$work/hosts/h3/Vorla.so")" = "$new"
  check "the batch after is not touched" valid_under "$new" "$work/hosts/h4/app.ini"
  chattr -i "$work/hosts/h3/service.json"
fi

# No text in the clear anywhere Ansible printed, -vvv and --diff included.
for t in "${texts[@]}" "filter text"; do
  check "no '$t' in the output" bash -c '! grep -qF -- "$1" "$2"' _ "$t" "$all_output"
done

echo "fleet: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
