# What the vorla.tokens modules share: running vorla-host and reading the
# places it reports. vorla-host prints tokens and places, never a text, on
# standard error; standard output of a command that could hold texts is
# never read.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import re

# "FILE:LINE:COLUMN: why", as vorla-host reports a token it left.
PLACE = re.compile(r"^(?P<name>.*):(?P<line>[0-9]+):(?P<column>[0-9]+): (?P<why>.*)$")
# A token as it stands in a line: "[sx01", 44 Base64 digits ("/" perhaps
# written "\/", as JSON does) and "]".
TOKEN = re.compile(rb"\[sx01(?:[A-Za-z0-9+=]|\\?/){44}\]")


def places(stderr, name):
    """The places vorla-host reported under name, with why."""
    found = []
    for line in stderr.splitlines():
        m = PLACE.match(line)
        if m and m.group("name") == name:
            found.append({"line": int(m.group("line")), "column": int(m.group("column")), "why": m.group("why")})
    return found


def tool_words(stderr):
    """What vorla-host said of a failure: its own lines, without the name."""
    lines = [l[len("vorla-host: "):] if l.startswith("vorla-host: ") else l for l in stderr.strip().splitlines()]
    return "; ".join(lines)


def tokens_of(line):
    """The tokens in a line of bytes, UTF-16 too, as text."""
    plain = line.replace(b"\0", b"")
    return [t.decode("ascii") for t in TOKEN.findall(plain)]
