# The filters of vorla.tokens: a text made a VORLA token, and a token read
# back, on the controller, by vorla-host with the module given (or the one
# vorla-host finds by itself).
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil
import subprocess

from ansible.errors import AnsibleFilterError
from ansible.module_utils.common.text.converters import to_bytes, to_text


def _run(command, record, module, vorla_host):
    tool = vorla_host or shutil.which("vorla-host")
    if tool is None:
        raise AnsibleFilterError("vorla.tokens.%s: no vorla-host on PATH; give vorla_host=" % command)
    args = [tool] + (["--module", module] if module else []) + [command, "-z"]
    # The text goes by a pipe, never on a command line another user can read.
    done = subprocess.run(args, input=record + b"\0", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        words = to_text(done.stderr).strip().replace("vorla-host: ", "")
        raise AnsibleFilterError("vorla.tokens.%s: %s" % (command, words))
    return done.stdout.rstrip(b"\0")


def encode(text, module=None, vorla_host=None):
    """The token of text."""
    if b"\0" in to_bytes(text):
        raise AnsibleFilterError("vorla.tokens.encode: a text holds no zero byte")
    return to_text(_run("encode", to_bytes(text), module, vorla_host))


def decode(token, module=None, vorla_host=None):
    """The text of token."""
    return to_text(_run("decode", to_bytes(token).strip(), module, vorla_host), errors="surrogate_or_strict")


class FilterModule(object):
    def filters(self):
        return {"encode": encode, "decode": decode}
