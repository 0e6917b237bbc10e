# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
"""The filters of vorla.tokens: a text made a VORLA token, and a token read
back, on the controller, by vorla-host with the module given (or the one
vorla-host finds by itself)."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil
import subprocess

from ansible.errors import AnsibleFilterError
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.module_utils.six import string_types


def _run(command, args, record, module, vorla_host):
    tool = vorla_host or shutil.which("vorla-host")
    if tool is None:
        raise AnsibleFilterError("vorla.tokens.%s: no vorla-host on PATH; give vorla_host=" % command)
    argv = [tool] + (["--module", module] if module else []) + [command] + args + ["-z"]
    # The text goes by a pipe, never on a command line another user can read.
    try:
        done = subprocess.run(argv, input=record + b"\0", stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    except OSError as e:
        raise AnsibleFilterError("vorla.tokens.%s: cannot run %s: %s" % (command, tool, e.strerror))
    if done.returncode != 0:
        words = to_text(done.stderr).strip().replace("vorla-host: ", "")
        raise AnsibleFilterError("vorla.tokens.%s: %s" % (command, words or "exit status %d" % done.returncode))
    return done.stdout.rstrip(b"\0")


def _string(value, filter_name, what):
    # None, a number or a list would be made a token of its printed form.
    if not isinstance(value, string_types):
        raise AnsibleFilterError("vorla.tokens.%s: the %s is %s, not a string" % (filter_name, what, type(value).__name__))
    return to_bytes(value)


def encode(text, module=None, vorla_host=None):
    """The token of text."""
    record = _string(text, "encode", "text")
    if b"\0" in record:
        raise AnsibleFilterError("vorla.tokens.encode: a text holds no zero byte")
    return to_text(_run("encode", [], record, module, vorla_host))


def decode(token, module=None, vorla_host=None):
    """The text of token, which must be one that the module makes: the module
    itself answers anything with some bytes."""
    record = _string(token, "decode", "token").strip()
    # vorla-host reads zero-ended records: two tokens would give two texts run together.
    if b"\0" in record:
        raise AnsibleFilterError("vorla.tokens.decode: not a token this module makes (it holds a zero byte)")
    try:
        _run("verify", ["-q"], record, module, vorla_host)
    except AnsibleFilterError as e:
        raise AnsibleFilterError("vorla.tokens.decode: not a token this module makes (another key's, or damaged): %s"
                                 % str(e).replace("vorla.tokens.verify: ", ""))
    return to_text(_run("decode", [], record, module, vorla_host), errors="surrogate_or_strict")


class FilterModule(object):
    def filters(self):
        return {"encode": encode, "decode": decode}
