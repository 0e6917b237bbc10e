#!/usr/bin/env python3
"""Runs the README as a reader would and compares what it prints with the
page.

Every fenced block of the page is in BLOCKS below, in the page's order, with
what is done with it; a page whose headings or blocks differ from that list
fails until the list is brought up to date with it, so no block goes
unchecked in silence. The blocks run in order, in one shell, in a scratch
copy of the checkout (its files copied, not linked: nothing is written
outside it, and $HOME is a folder of its own there too). For each command
of a console block, standard output and standard error are caught apart
and each compared with the page's lines of that stream (the tool's
messages, "vorla-host: ..." and the lines that continue them, are standard
error). What varies from run to run is masked on both sides: the scratch
folder's path as <checkout>, and the tokens and key checks of a pair made at
random (those the development module does not read), numbered by first
appearance so that one token shown twice must be the same twice. Tokens of
the development pair are compared as they stand.

    readme_transcripts.py operator SOURCE_DIR NATIVE_BUILD_DIR
        the operator's sections over the given native build (linked into
        the copy as build/native); the Wine blocks, which need the Wine
        prefix tools/build.sh makes, are named as skipped
    readme_transcripts.py page SOURCE_DIR NATIVE_BUILD_DIR
        the whole page from its first block: tools/build.sh builds in the
        copy; NATIVE_BUILD_DIR's tool only tells development tokens apart
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The Wine prefix of the page's $HOME, which tools/build.sh makes; the
# operator's part, which does not run it, skips what needs it.
WINE_PREFIX = "home/.wine-vorla"

# What is done with each block: a console transcript (its commands run,
# their output compared), a shell block (its commands run, each must
# succeed; a comment that names a file under build/ names one the command
# makes), the output tools/build.sh ends with, a fragment of a source file
# (each of its lines in that file), a whole file, or skipped with why.
OPERATOR, PAGE = "operator", "page"
BLOCKS = [
    ("Installing a package", "sh", "sudo apt install ./vorla_1.1.0_amd64.deb      # Debian, Ubuntu: what it needs comes with it",
     ("skip", "it installs into the system itself; tests/package/deb.sh and rpm.sh install the packages into "
              "throwaway roots")),
    ("Quick start", "sh", "tools/build.sh      # installs what is missing, builds the modules and vorla-host, shows them at work", ("shell", PAGE, {"skip": {
        "tools/test-all.sh": "it runs every suite, this one among them: it is the run that runs this test"}})),
    ("Quick start", "console", "Linux module:   build/native/bin/Vorla.so", ("build-output", PAGE)),
    ("Key and vector", "sh", "key=$(openssl rand -hex 16) iv=$(openssl rand -hex 16)", ("shell", PAGE, {})),
    ("Writing a host", "c", "#define VORLA_NO_PROTOTYPES", ("fragment", "examples/host.c")),
    ("Writing a host", "console", "$ cc -std=c99 -Wall -Wextra -Werror -Ibuild/native/include examples/host.c -ldl -o host",
     ("console", PAGE, {})),
    ("Packages", "console", "$ cmake --install build/native --prefix \"$PWD/installed\" >/dev/null", ("console", PAGE, {})),
    ("Packages", "cmake", "# A host's own project: the C++ host built against an installed VORLA, found",
     ("file", "examples/consumer/CMakeLists.txt")),
    ("Packages", "console", "$ cmake -S examples/consumer -B build/consumer -DCMAKE_PREFIX_PATH=\"$PWD/installed\" >/dev/null",
     ("console", PAGE, {})),
    ("Packages", "console", "$ xargs -d '\\n' rm -f < build/native/install_manifest.txt", ("console", PAGE, {})),
    ("vorla-host", "console", "$ export PATH=$PWD/build/native/bin:$PATH", ("console", OPERATOR, {})),
    ("vorla-host", "console", "$ export WINEPREFIX=$HOME/.wine-vorla WINEDEBUG=-all",
     ("console", OPERATOR, {"needs": ["build/windows", WINE_PREFIX]})),
    ("vorla-host", "console", "$ (cd build/windows/bin && wine vorla-host.exe decode '[sx01lXKJ4Tg4//fOLBiKVK4CnLRH7hnEMiX39qO5NZpc0C4=]')",
     ("console", OPERATOR, {"needs": ["build/windows", WINE_PREFIX],
                            "terminal": {"wine vorla-host.exe encode -": ["Привет\r"]}})),
    ("vorla-host", "bat", "for /f \"delims=\" %%t in ('vorla-host.exe decode [sx01lXKJ4Tg4//fOLBiKVK4CnLRH7hnEMiX39qO5NZpc0C4=]') do set text=%%t",
     ("skip", "a cmd script; the Windows suite runs its commands under cmd (WindowsHost.ScriptCapturesTextsAsHex)")),
    # Wine's console breaks a line at its 80 columns: what a reader sees there.
    ("vorla-host", "console",
     "$ cmake --preset windows64 >/dev/null 2>&1 && cmake --build --preset windows64 --target vorla vorla-host >/dev/null",
     ("console", PAGE, {"terminal": {"--module ../../windows64/bin/Vorla.dll info": []}})),
    ("Files: view, seal, edit", "console",
     "$ printf '[database]\\nuser = app\\npassword = %s\\n\\n[mail]\\npassword = %s\\n' \"$(vorla-host encode 'db secret')\" \"$(vorla-host encode 'smtp secret')\" > app.ini",
     ("console", OPERATOR, {})),
    ("Files: view, seal, edit", "console", "$ vorla-host encode --prompt",
     ("console", OPERATOR, {"terminal": {"vorla-host encode --prompt": ["hunter2 is my password\n", "hunter2 is my password\n"]}})),
    ("Rotating the key", "console", "$ key=$(openssl rand -hex 16) iv=$(openssl rand -hex 16)", ("console", OPERATOR, {})),
    ("Rotating the key", "console", "$ token=$(grep -o '\\[sx01[^]]*\\]' service.json)", ("console", OPERATOR, {})),
    ("Many servers: the Ansible collection", "sh", "ansible-galaxy collection build ansible/collection --output-path dist",
     ("skip", "it rotates the keys of a real fleet, the servers of the reader's inventory; ansible/tests/fleet.sh runs "
              "the same playbook against sshd on loopback")),
    ("Releasing", "sh", "cmake --preset windows64 >/dev/null && cmake --build --preset windows64 --target vorla vorla-host",
     ("shell", PAGE, {})),
]
OPERATOR_SECTIONS = {"vorla-host", "Files: view, seal, edit", "Rotating the key"}

TOKEN = re.compile(r"\[sx01[A-Za-z0-9+/]{43}=\]")
KEY_CHECK = re.compile(r"^(key check  )(\S{8})$", re.M)
DEVELOPMENT_CHECK = "UP5nzJlt"
# Wine's console draws with escape sequences; what is left is the text.
ESCAPES = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")


def page_blocks(readme):
    """Yields (section, language, lines) for each fenced block."""
    section, language, lines = None, None, None
    for line in readme.splitlines():
        if language is None and line.startswith("#") and not line.startswith("#!"):
            section = line.lstrip("#").strip()
        elif language is None and line.startswith("```"):
            language, lines = line[3:].strip(), []
        elif language is not None and line.strip() == "```":
            yield section, language, lines
            language = None
        elif language is not None:
            lines.append(line)


def console_commands(lines):
    """Splits a console block into (command, expected output) pairs. A
    command goes on over "> " lines and over the body of a here-document."""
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


def shell_commands(lines):
    """Splits a shell block into commands (a line ending in a backslash goes
    on), each with the comment that ends it."""
    commands, current = [], ""
    for line in lines:
        current += line[:-1] + " " if line.endswith("\\") else line
        if line.endswith("\\"):
            continue
        code, _, comment = current.partition("  #")
        if code.strip() and not code.lstrip().startswith("#"):
            commands.append((code.strip(), comment.strip()))
        current = ""
    return commands


def split_streams(lines):
    """The page's lines of standard output and of standard error: a message
    of the tool's and the lines that continue it (indented), a report at a
    place (FILE:LINE:COLUMN: why) and a report as JSON are errors."""
    out, err, in_message = [], [], False
    for line in lines:
        report = re.match(r"[^\s:]+:[0-9]+:[0-9]+: ", line) is not None or line.startswith('{"report":')
        in_message = line.startswith("vorla-host: ") or report or (in_message and line.startswith(" "))
        (err if in_message else out).append(line)
    return out, err


def copy_checkout(source, root):
    try:
        names = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True, check=True,
                               text=True).stdout.split("\0")
    except (OSError, subprocess.CalledProcessError):
        names = [os.path.relpath(os.path.join(d, f), source) for d, dirs, files in os.walk(source)
                 for f in files if not os.path.relpath(d, source).split(os.sep)[0] in ("build", ".git")]
    for name in filter(None, names):
        target = os.path.join(root, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target, follow_symlinks=False)


class Masker:
    """Masks the scratch path and the random pair's tokens and key checks."""

    def __init__(self, root, development_tool):
        self.root, self.tool, self.known = root, development_tool, {}

    def development(self, token):
        if token not in self.known:
            self.known[token] = subprocess.run([self.tool, "verify", "-q", token], capture_output=True).returncode == 0
        return self.known[token]

    def __call__(self, text, links=()):
        for real, shown in links:
            text = text.replace(real, shown)
        windows_root = "Z:" + self.root.replace("/", "\\")
        text = text.replace(windows_root, "Z:<checkout>").replace(self.root, "<checkout>")
        numbers = {}

        def token(m):
            if self.development(m.group(0)):
                return m.group(0)
            return "[sx01<token %d>]" % numbers.setdefault(m.group(0), len(numbers) + 1)

        text = TOKEN.sub(token, text)
        checks = {}
        return KEY_CHECK.sub(lambda m: m.group(0) if m.group(2) == DEVELOPMENT_CHECK else
                             m.group(1) + "<check %d>" % checks.setdefault(m.group(2), len(checks) + 1), text)


class Shell:
    """One bash for the whole page, each command sourced from a file with
    its streams caught apart."""

    def __init__(self, root, env):
        self.root, self.work = root, tempfile.mkdtemp(prefix="vorla-readme-shell-")
        self.proc = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=root, env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.count = 0

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, command):
        """Runs command; gives (status, standard output, standard error)."""
        self.count += 1
        with open(self.path("command"), "w") as f:
            f.write(command + "\n")
        mark = "__vorla_readme_%d__" % self.count
        # The status stays $? for an "echo $?" after the command.
        self.proc.stdin.write('{ . %s; } </dev/null >%s 2>%s; __s=$?; printf "%s %%d\\n" $__s; (exit $__s)\n' %
                              (self.path("command"), self.path("out"), self.path("err"), mark))
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            if line.startswith(mark + " "):
                status = int(line.split()[1])
                break
        else:
            raise RuntimeError("the shell ended")
        with open(self.path("out"), encoding="utf-8", errors="replace") as o, \
                open(self.path("err"), encoding="utf-8", errors="replace") as e:
            return status, o.read(), e.read()

    def state(self):
        """The shell's exported environment and folder, for a command run on
        a terminal of its own."""
        self.run("env -0 >%s; pwd >%s" % (self.path("env"), self.path("pwd")))
        with open(self.path("env"), encoding="utf-8", errors="replace") as f:
            env = dict(item.split("=", 1) for item in f.read().split("\0") if "=" in item)
        with open(self.path("pwd")) as f:
            return env, f.read().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()
        shutil.rmtree(self.work)


def at_terminal(command, typed, env, cwd, until):
    """Runs command on a pseudo-terminal, types each of typed once the
    terminal has shown something and gone quiet, and gives what it showed:
    until the command ends, or until it shows until."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execve("/bin/bash", ["bash", "-c", command], env)
    shown, pending, quiet_since = "", list(typed), time.time()
    deadline = time.time() + 60
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                piece = os.read(fd, 4096)
            except OSError:
                break
            if not piece:
                break
            shown += piece.decode("utf-8", "replace")
            quiet_since = time.time()
            if until and until in ESCAPES.sub("", shown):
                os.kill(pid, signal.SIGKILL)
                break
        elif pending and time.time() - quiet_since > (0.5 if shown else 3):
            os.write(fd, pending.pop(0).encode())
    os.close(fd)
    os.waitpid(pid, 0)
    return ESCAPES.sub("", shown)


def first_line(lines):
    return lines[0] if lines else ""


class Page:
    def __init__(self, part, source, build):
        self.part, self.source, self.build = part, source, build
        self.root = os.path.realpath(tempfile.mkdtemp(prefix="vorla-readme-"))
        copy_checkout(source, self.root)
        self.links = []
        home = os.path.join(self.root, "home")
        os.makedirs(home)
        if part == OPERATOR:
            os.makedirs(os.path.join(self.root, "build"))
            for name in ("native", "windows", "windows64"):
                real = os.path.realpath(os.path.join(build, "..", name)) if name != "native" else build
                if os.path.isdir(real):
                    os.symlink(real, os.path.join(self.root, "build", name))
                    # The tool shows a module's path with links resolved.
                    self.links.append((real, self.root + "/build/" + name))
        env = {k: v for k, v in os.environ.items() if k not in ("VISUAL", "EDITOR", "CDPATH", "WINEPREFIX")}
        env["HOME"] = home
        self.shell = Shell(self.root, env)
        self.mask = Masker(self.root, os.path.join(build, "bin", "vorla-host"))
        self.run, self.skipped, self.failures = 0, [], []
        self.build_output = ""

    def fail(self, section, command, text):
        self.failures.append("%s\n$ %s\n%s" % (section, command, text))

    def compare(self, section, command, stream, want, have):
        # A line's trailing blanks do not show on the page.
        have = "\n".join(line.rstrip(" ") for line in have.rstrip("\n").split("\n"))
        want = "\n".join(line.rstrip(" ") for line in want)
        want, have = self.mask(want, self.links), self.mask(have, self.links)
        if want != have:
            self.fail(section, command, "--- the page shows on %s\n%s\n--- it printed\n%s\n" % (stream, want, have))

    def console(self, section, lines, how):
        missing = [n for n in how.get("needs", []) if not os.path.isdir(os.path.join(self.root, n))]
        pairs = console_commands(lines)
        if missing:
            self.skipped.append("%s: %s (no %s here)" % (section, pairs[0][0], ", ".join(missing)))
            return
        for command, expected in pairs:
            self.run += 1
            typed = next((t for c, t in how.get("terminal", {}).items() if c in command), None)
            if typed is not None:
                env, cwd = self.shell.state()
                tokens = TOKEN.findall("\n".join(expected))
                have = at_terminal(command, typed, env, cwd, tokens[-1] if tokens else None)
                self.compare(section, command, "the terminal", expected, have)
                continue
            status, out, err = self.shell.run(command)
            want_out, want_err = split_streams(expected)
            self.compare(section, command, "standard output", want_out, out)
            self.compare(section, command, "standard error", want_err, err)

    def shell_block(self, section, lines, how):
        for command, comment in shell_commands(lines):
            reason = how.get("skip", {}).get(command)
            if reason:
                self.skipped.append("%s: %s (%s)" % (section, command, reason))
                continue
            self.run += 1
            status, out, err = self.shell.run(command)
            if command.startswith("tools/build.sh"):
                self.build_output = out
            if status != 0:
                self.fail(section, command, "exit status %d\n%s%s" % (status, out[-2000:], err[-2000:]))
            for made in re.findall(r"\bbuild/[^\s,]+", comment):
                if not os.path.exists(os.path.join(self.root, made)):
                    self.fail(section, command, "made no %s" % made)

    def block(self, section, language, lines, how):
        kind = how[0]
        if kind == "skip":
            self.skipped.append("%s: %s block (%s)" % (section, language, how[1]))
        elif kind == "fragment":
            with open(os.path.join(self.source, how[1]), encoding="utf-8") as f:
                whole = [" ".join(l.split()) for l in f.read().splitlines()]
            for line in lines:
                code = " ".join(line.split("/*")[0].split())
                if code and not any(code in l for l in whole):
                    self.fail(section, line, "is not in %s" % how[1])
        elif kind == "file":
            with open(os.path.join(self.source, how[1]), encoding="utf-8") as f:
                if f.read().rstrip("\n").splitlines() != lines:
                    self.fail(section, lines[0], "the block is not %s as it stands" % how[1])
        elif self.part == OPERATOR and (how[1] != OPERATOR or section not in OPERATOR_SECTIONS):
            return
        elif kind == "console":
            self.console(section, lines, how[2])
        elif kind == "shell":
            self.shell_block(section, lines, how[2])
        elif kind == "build-output":
            tail = self.build_output.rstrip("\n").splitlines()[-len(lines):]
            self.compare(section, "tools/build.sh", "standard output", lines, "\n".join(tail))

    def close(self):
        self.shell.close()
        # A Wine prefix the page made in its own $HOME: its server goes too.
        prefix = os.path.join(self.root, "home", ".wine-vorla")
        if os.path.isdir(prefix):
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in (OPERATOR, PAGE):
        sys.exit(__doc__)
    part = sys.argv[1]
    source, build = (os.path.realpath(p) for p in sys.argv[2:])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        blocks = list(page_blocks(f.read()))
    listed = [(s, l, f) for s, l, f, _ in BLOCKS]
    found = [(s, l, first_line(lines)) for s, l, lines in blocks]
    if listed != found:
        print("the page's blocks are not those this test lists; bring BLOCKS up to date with the page:")
        for entry in found:
            print(("  " if entry in listed else "+ ") + repr(entry))
        for entry in listed:
            if entry not in found:
                print("- " + repr(entry))
        sys.exit(1)
    page = Page(part, source, build)
    try:
        for (section, language, lines), entry in zip(blocks, BLOCKS):
            page.block(section, language, lines, entry[3])
    finally:
        page.close()
    for s in page.skipped:
        print("skipped " + s)
    for f in page.failures:
        print("MISMATCH in " + f)
    print("readme (%s): %d commands run, %d as the page shows, %d skipped" %
          (part, page.run, page.run - len(page.failures), len(page.skipped)))
    sys.exit(1 if page.failures or page.run == 0 else 0)


if __name__ == "__main__":
    main()
