#!/usr/bin/env python3
"""edit with the real editors, on a pseudo-terminal, as an operator uses it:
Vim, Neovim, nano and Emacs, each with startup files that turn on every way it has
of keeping copies of what it edits (Vim's viminfo, undo, swap and backup
files, Neovim's shada too; nano's history, backups and locks; Emacs's backups, auto-saves and
saved history), and Vim, Neovim and Emacs again with them turned on late, as
plugin loaders do: in hooks that run after the startup files (VimEnter,
BufWritePre, a timer; emacs-startup-hook, find-file-hook, before-save-hook). Each edit searches for the text, copies it and changes it;
then no file under HOME (nor, for nano run by root, under the home the
password file names) holds the old text or the new one, the file holds the
new text's token, and no private folder is left (in a runtime folder of
the test's own, which it alone judges). A stop (SIGTERM, SIGHUP) in
the middle of an edit ends the editor's whole job, Emacs's too (it takes a
process group of its own), and leaves the file as it was.

    editors.py VORLA_HOST

EDITORS_ONLY="vim emacs-late" runs only those of the list.

An editor that is not installed is named and skipped; all missing: SKIPPED.
"""
import os
import pty
import pwd
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOL = os.path.abspath(sys.argv[1])

STARTUP = {
    "vim": {".vimrc": "set viminfofile=~/.vim/viminfo viminfo='100,<50,s10,h\n"
                      "set undofile undodir=~/.vim/undo// swapfile directory=~/.vim/swap//\n"
                      "set backup writebackup backupdir=~/.vim/backup// updatecount=1 updatetime=100\n"},
    "nvim": {".config/nvim/init.vim": "set shadafile=~/.nvim/main.shada shada='100,<50,s10,h\n"
                                      "set undofile undodir=~/.nvim/undo// swapfile directory=~/.nvim/swap//\n"
                                      "set backup writebackup backupdir=~/.nvim/backup// updatecount=1\n"},
    "nano": {".nanorc": "set historylog\nset positionlog\nset backup\nset backupdir \"~/nano-backups\"\n"
                        "set locking\n"},
    "emacs": {".emacs": "(setq backup-directory-alist '((\".\" . \"~/.emacs.d/backups\")))\n"
                        "(setq make-backup-files t backup-by-copying t version-control t)\n"
                        "(setq auto-save-file-name-transforms '((\".*\" \"~/.emacs.d/auto-saves/\" t)))\n"
                        "(setq auto-save-default t auto-save-interval 5 auto-save-timeout 1)\n"
                        "(savehist-mode 1)\n"
                        "(setq savehist-additional-variables '(kill-ring search-ring))\n"},
}
# Turned on after startup, and again before each write.
LATE_VIM = ("augroup late\n"
            "  autocmd VimEnter * set {info} undofile undodir=~/{d}/undo// swapfile directory=~/{d}/swap//\n"
            "  autocmd VimEnter * set backup writebackup backupdir=~/{d}/backup// updatecount=1 updatetime=100\n"
            "  autocmd BufWritePre * set undofile backup writebackup\n"
            "  autocmd VimEnter * call timer_start(200, {{-> execute('set undofile swapfile backup')}})\n"
            "augroup END\n")
STARTUP["vim-late"] = {".vimrc": LATE_VIM.format(d=".vim", info="viminfofile=~/.vim/viminfo viminfo='100,<50,s10,h")}
STARTUP["nvim-late"] = {".config/nvim/init.vim": LATE_VIM.format(
    d=".nvim", info="shadafile=~/.nvim/main.shada shada='100,<50,s10,h")}
STARTUP["emacs-late"] = {".emacs": "(defun late-copies ()\n"
                         "  (setq backup-directory-alist '((\".\" . \"~/.emacs.d/backups\")))\n"
                         "  (setq make-backup-files t backup-by-copying t version-control t backup-inhibited nil)\n"
                         "  (setq auto-save-file-name-transforms '((\".*\" \"~/.emacs.d/auto-saves/\" t)))\n"
                         "  (setq auto-save-default t auto-save-interval 5 auto-save-timeout 1)\n"
                         "  (setq savehist-additional-variables '(kill-ring search-ring))\n"
                         "  (savehist-mode 1)\n"
                         "  (when (require 'undo-tree nil t)\n"
                         "    (setq undo-tree-auto-save-history t\n"
                         "          undo-tree-history-directory-alist '((\".\" . \"~/.emacs.d/undo\")))\n"
                         "    (global-undo-tree-mode 1))\n"
                         "  (when buffer-file-name (auto-save-mode 1)))\n"
                         "(add-hook 'emacs-startup-hook #'late-copies)\n"
                         "(add-hook 'find-file-hook #'late-copies)\n"
                         "(add-hook 'before-save-hook #'late-copies)\n"
                         "(run-with-idle-timer 0.5 nil #'late-copies)\n"}
FOLDERS = [".vim/undo", ".vim/swap", ".vim/backup", ".vim", ".config/nvim", ".nvim/undo", ".nvim/swap", ".nvim/backup",
           "nano-backups", ".local/share/nano",
           ".emacs.d/backups", ".emacs.d/auto-saves", ".emacs.d/undo"]


def keys_for(editor, old, new):
    """What a person types: search, copy, change, save, quit. Floats wait."""
    editor = editor.split("-")[0]
    if editor in ("vim", "nvim"):
        return ["/" + old + "\r", "yyP", 0.3, "u", ":%s/" + old + "/" + new + "/\r", 0.5, ":wq\r"]
    if editor == "nano":
        return ["\x17" + old + "\r", 0.5, "\x1c" + old + "\r", 0.5, new + "\r", 0.5, "a", 0.5, "\x13", 1.0,
                "\x18"]
    return ["\x13" + old + "\r", 0.5, "\x01\x0b\x19", 0.5, "\x1b<", 0.3, "\x1b%" + old + "\r", 0.5, new + "\r", 0.5, "!",
            2.5, "\x18\x13", 1.0, "\x18\x03"]


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


class Terminal:
    """A program on a pseudo-terminal: what it shows, what is typed."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env)
        self.screen = b""

    def read(self, seconds, until=None):
        end = time.time() + seconds
        while time.time() < end:
            if until is not None and until in self.screen:
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    self.screen += os.read(self.fd, 65536)
                except OSError:
                    break
        return until is not None and until in self.screen

    def type(self, keys):
        for k in keys:
            if isinstance(k, float):
                self.read(k)
            else:
                os.write(self.fd, k.encode())
                self.read(0.3)

    def wait(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.read(0.1)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                os.close(self.fd)
                return status
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        return None


def holding(folders, texts):
    """The files under folders whose bytes hold any of texts."""
    found = []
    for top in folders:
        for root, _, files in os.walk(top):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                if any(t.encode() in data for t in texts):
                    found.append(path)
    return found


def processes_naming(text):
    """The processes whose command line holds text."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                line = f.read().replace(b"\0", b" ")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if text.encode() in line and state != "Z":
            found.append(int(pid))
    return found


def tool(*args):
    return subprocess.run([TOOL] + list(args), capture_output=True, text=True)


# The runtime folder each edit here puts its copy in, the test's own (in
# memory, this user's, closed to others, as edit asks of one): what it
# finds there and what names it is this test's, never another run's.
RUNTIME = tempfile.mkdtemp(prefix="vorla-editors-runtime-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)


def private_folders():
    return [n for n in os.listdir(RUNTIME) if n.startswith("vorla-edit-")]


def edit_session(editor, program, work):
    home = os.path.join(work, editor + "-home")
    for folder in FOLDERS:
        os.makedirs(os.path.join(home, folder), exist_ok=True)
    for name, text in STARTUP[editor].items():
        with open(os.path.join(home, name), "w") as f:
            f.write(text)
    old, new = "Old" + secrets.token_hex(6), "New" + secrets.token_hex(6)
    token = tool("encode", old).stdout.strip()
    path = os.path.join(work, editor + ".ini")
    with open(path, "w") as f:
        f.write("# settings\npw = " + token + "\n")
    env = dict(os.environ, HOME=home, TERM="xterm", VISUAL=program, LC_ALL="C.UTF-8")
    env["XDG_RUNTIME_DIR"] = RUNTIME
    env.pop("XDG_DATA_HOME", None)
    env.pop("XDG_CONFIG_HOME", None)
    watched = [home]
    # nano, run by root, keeps its history under the password file's home.
    nano_history = os.path.join(pwd.getpwuid(os.geteuid()).pw_dir, ".local/share/nano")
    if editor == "nano" and os.path.isdir(nano_history):
        watched.append(nano_history)
    before = set(private_folders())

    t = Terminal([TOOL, "edit", path], env)
    shown = t.read(60, until=old.encode())
    check(shown, editor + ": the text never appeared on the screen")
    t.type(keys_for(editor, old, new))
    status = t.wait(60)
    with open(path) as f:
        content = f.read()
    sealed = tool("view", path).stdout
    check(status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
          "%s: edit ended with status %r: %r" % (editor, status, t.screen[-400:]))
    check("[sx01:" + new + "]" in sealed and old not in content and new not in content,
          "%s: the file does not hold the new text's token: %r" % (editor, content))
    left = holding(watched, [old, new])
    check(not left, "%s: the texts are left in the clear in %s" % (editor, left))
    check(set(private_folders()) <= before, editor + ": a private folder is left")

    # A stop in the middle: the whole job ends, the file stays as it was.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        with open(path) as f:
            was = f.read()
        # A shell holds the session, as at a prompt: the tool is not its leader.
        t = Terminal(["/bin/sh", "-c", '"$0" edit "$1"; sleep 30', TOOL, path], env)
        check(t.read(60, until=new.encode()), "%s, %s: the text never appeared" % (editor, sig.name))
        hosts = [p for p in processes_naming(TOOL + " edit " + path)]
        for p in hosts:
            os.kill(p, sig)
        end = time.time() + 20
        while time.time() < end and (processes_naming(TOOL + " edit") or processes_naming(RUNTIME + "/vorla-edit-")):
            t.read(0.2)
        os.kill(t.pid, signal.SIGKILL)
        t.wait(5)
        running = processes_naming(RUNTIME + "/vorla-edit-")
        check(not running, "%s, %s: the editor's job still runs: %s" % (editor, sig.name, running))
        for p in running:
            os.kill(p, signal.SIGKILL)
        with open(path) as f:
            check(f.read() == was, "%s, %s: the file changed" % (editor, sig.name))
        check(set(private_folders()) <= before, "%s, %s: a private folder is left" % (editor, sig.name))
        check(not holding(watched, [new]), "%s, %s: the text is left in the clear" % (editor, sig.name))


def main():
    editors = {name: shutil.which(name.split("-")[0])
               for name in os.environ.get("EDITORS_ONLY", "vim nvim nano emacs vim-late nvim-late emacs-late").split()}
    work = tempfile.mkdtemp(prefix="vorla-editors-")
    try:
        ran = 0
        for editor, program in editors.items():
            if program is None:
                print("%s: not installed, skipped" % editor)
                continue
            print("=== " + editor)
            program = editor.split("-")[0]
            edit_session(editor, program if program != "emacs" else "emacs -nw", work)
            ran += 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(RUNTIME, ignore_errors=True)
    if ran == 0:
        print("SKIPPED: none of vim, nvim, nano and emacs is installed")
        return 0
    failed = len(set(f.split(":")[0].split(",")[0] for f in failures))
    print("editors: %d passed, %d failed" % (ran - failed, failed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
