#!/usr/bin/env python3
"""vorla-host.exe at a Windows console, under Wine on a pseudo-terminal:
what is typed reaches the tool as its UTF-8 (never "?"), and what the tool
writes to the console shows as the text it is, output and messages alike.
Wine's console turns the pseudo-terminal's UTF-8 into the console's UTF-16
and back, so the bytes read here are those a person sees.

    console.py WINE TOOL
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

WINE, TOOL = sys.argv[1:3]
# Wine's console draws with escape sequences (cursor shown and hidden, and
# the like); what is left is the text.
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r")


ended = {}


def at_console(args, typed=(), until=None, program=None):
    """Runs the tool with args at a console, types each line of typed once
    it runs, and gives all the console showed: until the tool ends, or
    until it shows until (Wine's console passes no Ctrl+Z to end a text).
    How it ended is in ended["status"]. With program "cmd", cmd /c runs the
    tool with args, which may go on with "&" and another command."""
    pid, fd = pty.fork()
    if pid == 0:
        if program == "cmd":
            tool = ("Z:" if TOOL.startswith("/") else "") + TOOL.replace("/", "\\")
            os.execvp(WINE, [WINE, "cmd", "/c", tool] + args)
        os.execvp(WINE, [WINE, TOOL] + args)
    shown = b""
    deadline = time.time() + 30
    started = False
    pending = list(typed)
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.3)
        if ready:
            try:
                piece = os.read(fd, 4096)
            except OSError:
                break
            if not piece:
                break
            shown += piece
            started = True
            if until is not None and until in ESCAPES.sub(b"", shown):
                os.kill(pid, signal.SIGKILL)
                break
        elif pending and (started or time.time() > deadline - 27):
            os.write(fd, pending.pop(0))
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    ended["status"] = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
    return ESCAPES.sub(b"", shown)


def redirected(args):
    return subprocess.run([WINE, TOOL] + args, capture_output=True, stdin=subprocess.DEVNULL).stdout


failures = []
texts = ["Привет", "café", "日本語"]
tokens = redirected(["encode", "--"] + texts).split()
if len(tokens) != len(texts):
    sys.exit("encode with redirected output made %r" % tokens)

# Typed at the console, each text is sealed as typed.
for text, token in zip(texts, tokens):
    shown = at_console(["encode", "-"], [text.encode() + b"\r"], until=token)
    if token not in shown:
        failures.append("typed %s: wants %s, the console showed %r" % (text, token.decode(), shown))

# Written to the console, each text shows as itself, to its last byte.
shown = at_console(["decode"] + [t.decode() for t in tokens])
for text in texts:
    if text.encode() not in shown:
        failures.append("decode to the console: wants %s, it showed %r" % (text, shown))
if not shown.endswith(texts[-1].encode() + b"\n"):
    failures.append("decode to the console: the output's end is not %r and its line break: %r" % (texts[-1], shown))

# --prompt at the console: asked twice, nothing typed shown, the token made.
secret = "Пароль"
shown = at_console(["encode", "--prompt"], [secret.encode() + b"\r", secret.encode() + b"\r"],
                   until=tokens[0][:0] + b"=]")
if secret.encode() in shown:
    failures.append("--prompt echoed what was typed: %r" % shown)
if redirected(["encode", "--", secret]).strip() not in shown:
    failures.append("--prompt made no token of what was typed: %r" % shown)

# After --prompt the console echoes again: the next program at it (cmd's
# "set /p") shows what is typed to it.
shown = at_console(["encode", "--prompt", "&", "set", "/p", "X=Visible: "],
                   [secret.encode() + b"\r", secret.encode() + b"\r", b"shown-text\r"], program="cmd")
if not re.search(rb"Visible: ?shown-text\n", shown):
    failures.append("--prompt left echo off for the program after it: %r" % shown)

# A last line without its line break shows to its last character: Wine's
# console ends a line of its own at the end, so only a visible one tells.
folder = tempfile.mkdtemp(prefix="vorla-console-")
try:
    with open(os.path.join(folder, "last.ini"), "wb") as f:
        f.write(b"last = " + tokens[1])
    shown = at_console(["view", "Z:" + os.path.join(folder, "last.ini").replace("/", "\\")])
    if ("last = [sx01:%s]" % texts[1]).encode() not in shown:
        failures.append("view to the console: its last character is missing: %r" % shown)
finally:
    shutil.rmtree(folder, ignore_errors=True)

# A message naming a path beyond ASCII, on standard error at the console.
shown = at_console(["--module", "Папка\\Vorla.dll", "info"])
if "cannot load Папка\\Vorla.dll".encode() not in shown:
    failures.append("a message naming Папка: it showed %r" % shown)

# Ctrl+C during edit, while the editor (which ignores Ctrl+C) runs: the
# tool ends with SIGINT's status. (Whether the editor is ended with it
# Wine cannot show: the console's end takes every program on it.)
folder = tempfile.mkdtemp(prefix="vorla-console-")
try:
    with open(os.path.join(folder, "app.ini"), "wb") as f:
        f.write(b"a = " + tokens[0] + b"\n")
    log = os.path.join(folder, "editor.log")
    os.environ.update(VISUAL=os.path.join(os.path.dirname(TOOL), "vorla_access_editor.exe"),
                      VORLA_ACCESS_LOG="Z:" + log.replace("/", "\\"), VORLA_ACCESS_LINGER="4000")
    shown = at_console(["edit", "Z:" + os.path.join(folder, "app.ini").replace("/", "\\")], [b"\x03"])
    for name in ("VISUAL", "VORLA_ACCESS_LOG", "VORLA_ACCESS_LINGER"):
        del os.environ[name]
    if ended["status"] != 130:
        failures.append("Ctrl+C during edit: status %r, not 130 (SIGINT's): %r" % (ended["status"], shown))
finally:
    shutil.rmtree(folder, ignore_errors=True)

# Redirected, the output stays its bytes.
if redirected(["decode", tokens[0].decode()]) != texts[0].encode() + b"\n":
    failures.append("redirected decode is not the text's bytes")

for f in failures:
    print("FAIL: " + f)
checks = 2 * len(texts) + 8
print("console: %d of %d checks as typed and shown" % (checks - len(failures), checks))
sys.exit(1 if failures else 0)
