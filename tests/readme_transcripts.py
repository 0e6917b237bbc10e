#!/usr/bin/env python3
"""Runs the README's operator transcripts as a reader would and compares
what they print with the page.

The console blocks of the sections "vorla-host", "Files: view, seal, edit"
and "Rotating the key" run in order, in one shell, in a scratch folder laid
out as the checkout (its files linked, build/native the build given). What
varies from run to run is masked on both sides: the scratch folder's path
as <checkout>, and in the rotation section, whose key is made at random,
every token and key check. A block that needs what this build lacks (Wine,
a terminal for --prompt) is skipped and named.

    readme_transcripts.py SOURCE_DIR NATIVE_BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SECTIONS = ["vorla-host", "Files: view, seal, edit", "Rotating the key"]
RANDOM_KEY_SECTIONS = {"Rotating the key"}
NEEDS = [("wine", "a Windows build under Wine"), ("--prompt", "a terminal")]
TOKEN = re.compile(r"\[sx01[A-Za-z0-9+/]{43}=\]")
KEY_CHECK = re.compile(r"^key check  \S{8}$", re.M)


def blocks(readme):
    """Yields (section, lines) for each console block of the sections."""
    section, inside, lines = None, False, []
    for line in readme.splitlines():
        if not inside and line.startswith("#"):
            section = line.lstrip("#").strip()
        elif line.strip() == "```console" and section in SECTIONS:
            inside, lines = True, []
        elif inside and line.strip() == "```":
            inside = False
            yield section, lines
        elif inside:
            lines.append(line)


def commands(lines):
    """Splits a block into (command, expected output) pairs. A command goes
    on over "> " lines and over the body of a here-document."""
    pairs, i = [], 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise ValueError("output before any command: " + lines[i])
        command = [lines[i][2:]]
        i += 1
        heredoc = re.search(r"<<-?'?(\w+)'?", command[0])
        while i < len(lines) and (lines[i].startswith("> ") or heredoc):
            if heredoc:
                command.append(lines[i])
                if lines[i] == heredoc.group(1):
                    heredoc = None
            else:
                command.append(lines[i][2:])
            i += 1
        output = []
        while i < len(lines) and not lines[i].startswith("$ "):
            output.append(lines[i])
            i += 1
        pairs.append(("\n".join(command), output))
    return pairs


def scratch_checkout(source, build):
    root = tempfile.mkdtemp(prefix="vorla-readme-")
    for name in os.listdir(source):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(source, name), os.path.join(root, name))
    os.makedirs(os.path.join(root, "build"))
    os.symlink(build, os.path.join(root, "build", "native"))
    return root


def masked(text, root, build, random_key):
    # The tool shows a module's path with links resolved.
    text = text.replace(build, root + "/build/native").replace(root, "<checkout>")
    if random_key:
        text = TOKEN.sub("[sx01<token>]", text)
        text = KEY_CHECK.sub("key check  <check>", text)
    return text


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, build = (os.path.realpath(p) for p in sys.argv[1:])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    root = scratch_checkout(source, build)
    env = {k: v for k, v in os.environ.items() if k not in ("VISUAL", "EDITOR", "CDPATH")}
    shell = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=root, env=env, text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shell.stdin.write("exec 2>&1\n")
    run, skipped, failures = 0, [], []
    for section, lines in blocks(readme):
        pairs = commands(lines)
        need = next((why for word, why in NEEDS if any(word in c for c, _ in pairs)), None)
        if need:
            skipped.append("%s: %s (needs %s)" % (section, pairs[0][0], need))
            continue
        for command, expected in pairs:
            mark = "__vorla_readme_%d__" % run
            # The mark keeps the command's status for an "echo $?" after it.
            shell.stdin.write(command + "\n__vorla_status=$?; printf '\\n%s\\n'; (exit $__vorla_status)\n" % mark)
            shell.stdin.flush()
            got = []
            for line in shell.stdout:
                if line.rstrip("\n") == mark:
                    break
                got.append(line.rstrip("\n"))
            # The mark's own line break: an output that ended in one leaves
            # an empty line before it.
            if got and got[-1] == "":
                got.pop()
            run += 1
            random_key = section in RANDOM_KEY_SECTIONS
            want = masked("\n".join(expected), root, build, random_key)
            have = masked("\n".join(got), root, build, random_key)
            if want != have:
                failures.append("%s\n$ %s\n--- the README shows\n%s\n--- it printed\n%s\n" %
                                (section, command, want, have))
    shell.stdin.close()
    shell.wait()
    shutil.rmtree(root)
    for s in skipped:
        print("skipped " + s)
    for f in failures:
        print("MISMATCH in " + f)
    print("readme: %d commands run, %d as the page shows, %d skipped blocks" %
          (run, run - len(failures), len(skipped)))
    sys.exit(1 if failures or run == 0 else 0)


if __name__ == "__main__":
    main()
