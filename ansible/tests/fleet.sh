#!/usr/bin/env bash
# The vorla.tokens collection driven by ansible-playbook over SSH, against a
# fleet of sshd on loopback ports that this script starts with a throwaway
# key: the filters against vorla-host, and what they refuse; the modules'
# check mode writing nothing and failing where the run would, a real run, a
# second run changing nothing, a host whose file cannot be replaced
# (chattr +i), a host that is down, odd names, missing files and tools; the
# rolling rotation rehearsed, run, run again, resumed, run back, stopped by a
# failing batch and by a dead host, kept from running twice at once; and no
# text in the clear, nor a token of the old key, in any -vvv --diff output.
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
  chattr -i "$work"/hosts/* 2>/dev/null
  # FLEET_KEEP=1 keeps the folder, every play's output in it, to read.
  if [ -n "${FLEET_KEEP:-}" ]; then echo "fleet: kept $work"; else rm -rf "$work"; fi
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
  ANSIBLE_LOCAL_TEMP=$work/ansible-local ANSIBLE_REMOTE_TEMP=$work/ansible-remote ANSIBLE_RETRY_FILES_ENABLED=0 \
  ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_FORCE_COLOR=0 ANSIBLE_DEPRECATION_WARNINGS=0 \
  ANSIBLE_SSH_CONTROL_PATH_DIR=$work/ssh-control

# The collection, built and installed as a user would.
ansible-galaxy collection build "$here/../collection" --output-path "$work" >/dev/null || exit 1
ansible-galaxy collection install "$work"/vorla-tokens-*.tar.gz -p "$work/collections" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }

# Each plugin documented where ansible-doc finds it.
for doc in "vorla.tokens.rekey" "vorla.tokens.verify" "vorla.tokens.rotation_lock" "-t role vorla.tokens.rotate" \
  "-t filter vorla.tokens.encode" "-t filter vorla.tokens.decode"; do
  # shellcheck disable=SC2086
  check "ansible-doc $doc" bash -c 'ansible-doc $1 2>&1 | grep -q "^EXAMPLES\|^> VORLA\|^ENTRY POINT"' _ "$doc"
done

# The fleet: one sshd per host on a loopback port, root by a throwaway key.
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" || exit 1
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key" || exit 1
cp "$work/client_key.pub" "$work/authorized_keys"
mkdir -p /run/sshd
hosts=(h1 h2 h3 h4)
port_of() { echo $((20000 + RANDOM % 20000)); }
: >"$work/inventory"
# A host that is down, first of all: a port nobody listens on.
printf '[down]\nh5 ansible_host=127.0.0.1 ansible_port=1 vorla_dir=%s/hosts/h5\n[fleet]\n' "$work" >>"$work/inventory"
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
cat >>"$work/inventory" <<EOF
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
old_tokens=()
for h in "${hosts[@]}"; do
  a="pw-$h-$RANDOM$RANDOM"
  b="key-$h-$RANDOM$RANDOM"
  texts+=("$a" "$b")
  old_tokens+=("$("$tool" --module "$old" encode "$a")" "$("$tool" --module "$old" encode "$b")")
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
check "diff shows the places that change" grep -q "line 2: 1 token(s) rekeyed" "$work/real.out"
check "diff shows no token unless asked" bash -c '! grep -q "line 2: \[sx01" "$1"' _ "$work/real.out"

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


# The rolling rotation. Each host's files start under the old module, the
# application's link on it; the new module is copied from the controller.
reset_fleet() {
  local h d a b ta tb
  for h in "${hosts[@]}"; do
    d=$work/hosts/$h
    a="pw-$h-$RANDOM$RANDOM"
    b="key-$h-$RANDOM$RANDOM"
    ta=$("$tool" --module "$old" encode "$a")
    tb=$("$tool" --module "$old" encode "$b")
    texts+=("$a" "$b")
    old_tokens+=("$ta" "$tb")
    printf '[db]\npassword = %s\n' "$ta" >"$d/app.ini"
    printf '{"api": {"key": "%s"}}\n' "$(printf '%s' "$tb" | sed 's|/|\\/|g')" >"$d/service.json"
    rm -rf "$d/new" "$d/reloads" "$d/.vorla-rotation.lock"
    ln -sfn "$old" "$d/Vorla.so"
  done
}
reload_command='vorla_reload_command: [sh, -c, "echo reloaded >>\"$1\"", sh, "{{ vorla_dir }}/reloads"]'
printf '%s\n' "vorla_hosts: fleet" "vorla_batch: 2" "vorla_old_module: $old" \
  'vorla_new_module: "{{ vorla_dir }}/new/Vorla.so"' "vorla_new_module_source: $new" "vorla_controller_host: $tool" \
  'vorla_module_link: "{{ vorla_dir }}/Vorla.so"' "$reload_command" >"$work/vars-forward.yml"
printf '%s\n' "vorla_hosts: fleet" "vorla_batch: 2" 'vorla_old_module: "{{ vorla_dir }}/new/Vorla.so"' \
  "vorla_new_module: $old" 'vorla_module_link: "{{ vorla_dir }}/Vorla.so"' "$reload_command" >"$work/vars-back.yml"
rotate_yml=$(cat "$here/../collection/playbooks/rotate.yml")
rotate() {  # rotate NAME forward|back [ARGS...]: the README's playbook, its status
  local name=$1 way=$2
  shift 2
  playbook "$name" "$rotate_yml" -e "@$work/vars-$way.yml" "$@"
}
on_new() {
  valid_under "$work/hosts/$1/new/Vorla.so" "$work/hosts/$1/app.ini" &&
    valid_under "$work/hosts/$1/new/Vorla.so" "$work/hosts/$1/service.json"
}
on_old() { valid_under "$old" "$work/hosts/$1/app.ini" && valid_under "$old" "$work/hosts/$1/service.json"; }
link_of() { readlink "$work/hosts/$1/Vorla.so"; }
reloads() { if [ -f "$work/hosts/$1/reloads" ]; then wc -l <"$work/hosts/$1/reloads"; else echo 0; fi; }
state_said() {  # state_said NAME HOST WORDS: the play says where the host stands
  grep -qF "$2: tokens $3" "$work/$1.out"
}

reset_fleet
before=$(sums)
rotate rehearse forward --check
check "the rehearsal passes" test $? -eq 0
check "the rehearsal writes nothing" test "$(sums)" = "$before"
check "the rehearsal copies no module" bash -c '! ls "$1"/hosts/*/new/Vorla.so 2>/dev/null' _ "$work"
check "the rehearsal leaves no lock" bash -c '! ls "$1"/hosts/*/.vorla-rotation.lock 2>/dev/null' _ "$work"
check "the rehearsal says what would change" grep -q "line 2: 1 token(s) rekeyed" "$work/rehearse.out"
check "the rehearsal says where each host stands" state_said rehearse h4 "old (check mode"
check "the rehearsal reloads nothing" test "$(reloads h1)" = 0

rotate forward forward
check "the rotation passes" test $? -eq 0
for h in "${hosts[@]}"; do
  check "$h rotated" on_new "$h"
  check "$h's application on the new module" test "$(link_of "$h")" = "$work/hosts/$h/new/Vorla.so"
  check "$h's application reloaded once" test "$(reloads "$h")" = 1
  check "$h's new module 0640" test "$(stat -c %a "$work/hosts/$h/new/Vorla.so")" = 640
  check "$h's lock given back" test ! -e "$work/hosts/$h/.vorla-rotation.lock"
  check "$h's state said" state_said forward "$h" "new, link $work/hosts/$h/new/Vorla.so"
done

# Run again: nothing changes, nothing is reloaded, nothing undone.
before=$(sums)
rotate again_forward forward
check "the rotation run again passes" test $? -eq 0
check "the rotation run again changes no file" test "$(sums)" = "$before"
for h in "${hosts[@]}"; do
  check "$h no change run again" recap again_forward "$h" changed=0
  check "$h not reloaded again" test "$(reloads "$h")" = 1
done

# The way back: the modules swapped bring every host to the old module.
rotate back back
check "the way back passes" test $? -eq 0
for h in "${hosts[@]}"; do
  check "$h back on the old module" on_old "$h"
  check "$h's application back on the old module" test "$(link_of "$h")" = "$old"
done

# A batch that fails: h3 cannot be rewritten; it is brought back to where
# the run found it, and the rotation stops after its batch.
if chattr +i "$work/hosts/h3/service.json" 2>/dev/null; then
  rotate half forward
  check "a failing batch fails the rotation" test $? -ne 0
  check "h1 rotated in its batch" on_new h1
  check "h3 as the run found it" on_old h3
  check "h3's application on the old module still" test "$(link_of h3)" = "$old"
  check "the stop says where h3 stands" grep -q "the rotation stops after this batch.*h3: tokens old" "$work/half.out"
  # The way back on a half-rotated fleet, whose unrotated host has the new
  # module already, never moves a host forward.
  chattr -i "$work/hosts/h3/service.json"
  rotate half_back back
  check "the way back on a half-rotated fleet passes" test $? -eq 0
  for h in "${hosts[@]}"; do check "$h old after the way back" on_old "$h"; done
  check "h3 not moved forward" test "$(link_of h3)" = "$old"
  check "h3 not reloaded" test "$(reloads h3)" = 2
  # Resumed, it finishes.
  rotate resumed forward
  check "the rotation resumed passes" test $? -eq 0
  for h in "${hosts[@]}"; do check "$h rotated when resumed" on_new "$h"; done
else
  echo "fleet: no chattr +i on this file system; the failing batch is not tried"
  rotate resumed forward
fi

# A host that died after its tokens were rekeyed, before its link: the run
# after finds it there and finishes it (the link, the reload).
rotate to_old back
"$tool" rekey --from "$old" --to "$work/hosts/h2/new/Vorla.so" "$work/hosts/h2/app.ini" "$work/hosts/h2/service.json" \
  2>/dev/null
r2=$(reloads h2)
rotate after_death forward
check "the rotation after a death passes" test $? -eq 0
check "h2 linked to the new module" test "$(link_of h2)" = "$work/hosts/h2/new/Vorla.so"
check "h2 reloaded" test "$(reloads h2)" = $((r2 + 1))

# A host that is down stops the rotation after its batch: the down host is
# the first of the inventory, so its batch is the first.
rotate dead back -e vorla_hosts=all
check "a dead host fails the rotation" test $? -ne 0
check "h1, in the dead host's batch, rotated" on_old h1
check "h2, in the batch after, not touched" on_new h2
check "the dead host's state is unknown" grep -q "h5: unknown" "$work/dead.out"
check "the hosts not reached are named" grep -q "Not reached, as they were: h2, h3, h4" "$work/dead.out"

# Two runs at once: a lock another run holds refuses the host before
# anything changes; one a stopped run left is taken over when it is stale.
printf '{"run": "another", "since": %s}' "$(date +%s)" >"$work/hosts/h2/.vorla-rotation.lock"
rotate locked back
check "a held lock fails the rotation" test $? -ne 0
check "in words" grep -q "another rotation (run another) holds" "$work/locked.out"
check "the locked host is not touched" on_new h2
check "its lock is still the other run's" grep -q '"another"' "$work/hosts/h2/.vorla-rotation.lock"
printf '{"run": "another", "since": %s}' "$(($(date +%s) - 7200))" >"$work/hosts/h2/.vorla-rotation.lock"
rotate stale back
check "a stale lock is taken over" test $? -eq 0
check "and said so" grep -q "taken over" "$work/stale.out"
for h in "${hosts[@]}"; do check "$h old after the stale lock" on_old "$h"; done

# rekey's check mode fails where the run would: a folder no temporary file
# can be made in.
if chattr +i "$work/hosts/h1" 2>/dev/null; then
  playbook check_closed "$rekey_play" --check
  check "check mode fails a host whose folder takes no file" recap check_closed h1 failed=1
  check "in the tool's words" grep -q "cannot create a temporary file" "$work/check_closed.out"
  check "check mode passes the others" recap check_closed h2 changed=1
  chattr -i "$work/hosts/h1"
fi

# Tokens left under the old module (texts with control bytes) are said, by
# place, with no byte of the text; bytes=true takes them.
ctl=$("$tool" --module "$old" encode --escaped -- 'ctl\x1btext')
old_tokens+=("$ctl")
printf 'c = %s\n' "$ctl" >"$work/hosts/h1/ctl.ini"
one_file='- hosts: h1
  gather_facts: false
  tasks:
    - vorla.tokens.rekey:
        paths: "{{ files }}"
        from: "{{ vorla_old_module }}"
        to: "{{ vorla_new_module }}"
        left: "{{ left | default(\"warn\") }}"
        bytes: "{{ bytes | default(false) }}"
        vorla_host: "{{ tool | default(vorla_host) }}"'
playbook control "$one_file" -e "{\"files\": [\"$work/hosts/h1/ctl.ini\"]}" -e left=fail
check "a token left under the old module fails with left=fail" recap control h1 failed=1
check "it says bytes=true takes it" grep -q "ctl.ini:1:5 left under .*bytes=true takes it" "$work/control.out"
check "no byte of the text is said" bash -c '! grep -q "control byte 0x1b\|of 8 bytes" "$1"' _ "$work/control.out"
playbook control_bytes "$one_file" -e "{\"files\": [\"$work/hosts/h1/ctl.ini\"]}" -e left=fail -e bytes=true
check "bytes=true rekeys it" recap control_bytes h1 changed=1

# A missing or killed tool, and no files, are said in words.
printf '#!/bin/sh\nkill -9 $$\n' >"$work/killed-tool"
chmod +x "$work/killed-tool"
playbook no_tool "$one_file" -e "{\"files\": [\"$work/hosts/h1/app.ini\"]}" -e tool=/nonexistent/vorla-host
check "a missing tool is said" grep -q "/nonexistent/vorla-host: no such program" "$work/no_tool.out"
check "without a traceback" bash -c '! grep -q Traceback "$1"' _ "$work/no_tool.out"
playbook killed "$one_file" -e "{\"files\": [\"$work/hosts/h1/app.ini\"]}" -e "tool=$work/killed-tool"
check "a killed tool is said" grep -q "vorla-host was killed by SIGKILL at work on it" "$work/killed.out"
playbook no_files "$one_file" -e '{"files": []}'
check "no files fails" grep -q "paths is empty" "$work/no_files.out"

# verify reads every file: a name with a tab, a missing file, and says each.
printf 'x = %s\n' "${old_tokens[0]}" >"$work/hosts/h1/tab	name.ini"
playbook audit '- hosts: h1
  gather_facts: false
  tasks:
    - vorla.tokens.verify:
        paths: ["{{ vorla_dir }}/missing.ini", "{{ vorla_dir }}/tab\tname.ini", "{{ vorla_dir }}/app.ini"]
        module: "{{ vorla_new_module }}"
        vorla_host: "{{ vorla_host }}"'
check "verify fails on what it finds" recap audit h1 failed=1
check "verify names the missing file" grep -q "missing.ini (.*does not exist" "$work/audit.out"
check "verify names the token of the odd name" grep -qF 'tab\tname.ini:1:5' "$work/audit.out"
check "verify goes on to the file after" grep -q "app.ini:2:12" "$work/audit.out"
# verify only reads: in check mode it runs, finds the same, and changes nothing.
printf 'x = %s\n' "$("$tool" --module "$new" encode 'audited')" >"$work/hosts/h1/clean.ini"
playbook audit_check '- hosts: h1
  gather_facts: false
  tasks:
    - name: a file it finds a token in
      vorla.tokens.verify:
        paths: ["{{ vorla_dir }}/app.ini"]
        module: "{{ vorla_new_module }}"
        vorla_host: "{{ vorla_host }}"
      register: found
      ignore_errors: true
    - name: a file it wholly reads
      vorla.tokens.verify:
        paths: ["{{ vorla_dir }}/clean.ini"]
        module: "{{ vorla_new_module }}"
        vorla_host: "{{ vorla_host }}"
      register: clean
    - name: both ran
      ansible.builtin.assert:
        that: [found is failed, found is not skipped, found is not changed, found.unreadable == 1,
               clean is not failed, clean is not skipped, clean is not changed, clean.readable == 1]' --check
check "verify in check mode runs, finds, and changes nothing" grep -q "All assertions passed" "$work/audit_check.out"
check "verify in check mode names the place" grep -q "app.ini:2:12" "$work/audit_check.out"
check "...and its recap says no change" recap audit_check h1 changed=0

# The filters refuse what is no text or no token of their module.
refuse() {  # refuse NAME EXPRESSION WORDS: the filter fails with WORDS
  playbook "$1" '- hosts: localhost
  connection: local
  gather_facts: false
  tasks:
    - debug:
        msg: "{{ '"$2"' }}"' -e "tool=$tool" -e "old=$old" -e "new=$new" -e "tok=${old_tokens[0]}"
  local status=$?
  [ $status -ne 0 ] && grep -q "$3" "$work/$1.out"
}
check "decode refuses a token of another key" refuse other_key "tok | vorla.tokens.decode(module=new, vorla_host=tool)" \
  "not a token this module makes"
check "decode refuses what is no token" refuse no_token "'not a token' | vorla.tokens.decode(module=old, vorla_host=tool)" \
  "not a token this module makes"
check "encode refuses None" refuse none "None | vorla.tokens.encode(module=old, vorla_host=tool)" "not a string"
check "encode refuses a number" refuse number "5 | vorla.tokens.encode(module=old, vorla_host=tool)" "not a string"

# Tokens in a diff only when asked (kept apart from the output searched below).
printf 'a = %s\n' "${old_tokens[1]}" >"$work/hosts/h1/shown.ini"
printf '%s\n' "$one_file" | sed 's|left: .*|show_tokens: true|' >"$work/shown.yml"
ansible-playbook -i "$work/inventory" --diff --check -e "{\"files\": [\"$work/hosts/h1/shown.ini\"]}" "$work/shown.yml" \
  >"$work/shown.out" 2>&1
check "show_tokens shows the tokens" grep -qF "line 1: ${old_tokens[1]}" "$work/shown.out"

# No text in the clear anywhere Ansible printed, -vvv and --diff included,
# and no token of the old key either.
for t in "${texts[@]}" "filter text"; do
  check "no '$t' in the output" bash -c '! grep -qF -- "$1" "$2"' _ "$t" "$all_output"
done
for t in "${old_tokens[@]}"; do
  check "no old token ${t:0:12}... in the output" bash -c '! grep -qF -- "$1" "$2" && ! grep -qF -- "${1//\//\\/}" "$2"' \
    _ "$t" "$all_output"
done

echo "fleet: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
