# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
"""The filters against vorla-host itself: the token it makes and nothing
after it, a token read back however it is spaced, and what they refuse.
VORLA_BIN names the folder of vorla-host, Vorla.so and other_key/Vorla.so."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import subprocess

import pytest

from ansible.errors import AnsibleFilterError
from ansible_collections.vorla.tokens.plugins.filter.tokens import decode, encode

BIN = os.environ["VORLA_BIN"]
TOOL = os.path.join(BIN, "vorla-host")
OLD = os.path.join(BIN, "Vorla.so")
NEW = os.path.join(BIN, "other_key", "Vorla.so")


def tool_token(text):
    done = subprocess.run([TOOL, "--module", OLD, "encode", "--", text], stdout=subprocess.PIPE, check=True)
    return done.stdout.decode("ascii").strip()


TEXTS = ["plain", "with spaces  ", u"gr\u00fc\u00df \u20ac", "-starts-with-dash", u"\U0001f511 key"]


@pytest.mark.parametrize("text", TEXTS)
def test_encode_makes_the_tools_token_and_nothing_more(text):
    token = encode(text, module=OLD, vorla_host=TOOL)
    assert token == tool_token(text)
    assert len(token) == 50 and token.startswith("[sx01") and token.endswith("]")


@pytest.mark.parametrize("text", TEXTS)
def test_decode_gives_the_text_back(text):
    assert decode(encode(text, module=OLD, vorla_host=TOOL), module=OLD, vorla_host=TOOL) == text


@pytest.mark.parametrize("around", [(" ", ""), ("", "\n"), ("\t", " \r\n"), ("  ", "  ")])
def test_decode_reads_a_token_with_space_around_it(around):
    token = around[0] + tool_token("spaced") + around[1]
    assert decode(token, module=OLD, vorla_host=TOOL) == "spaced"


# Each refusal: the filter, its value, and the words it fails with.
REFUSALS = [
    (encode, "two\0texts", "no zero byte"),
    (encode, None, "not a string"),
    (encode, 5, "not a string"),
    (encode, ["a"], "not a string"),
    (decode, None, "not a string"),
    (decode, "not a token", "not a token this module makes"),
    (decode, "", "not a token this module makes"),
    (decode, "[sx01" + "A" * 44 + "]", "not a token this module makes"),
]


@pytest.mark.parametrize("filter_, value, words", REFUSALS)
def test_refusals(filter_, value, words):
    with pytest.raises(AnsibleFilterError, match=words):
        filter_(value, module=OLD, vorla_host=TOOL)


def test_decode_refuses_another_keys_token():
    with pytest.raises(AnsibleFilterError, match="not a token this module makes"):
        decode(tool_token("other"), module=NEW, vorla_host=TOOL)


def test_decode_refuses_two_tokens_in_one_value():
    # A value with two records in it would give two texts run together.
    with pytest.raises(AnsibleFilterError, match="zero byte"):
        decode(tool_token("a") + "\0" + tool_token("b"), module=OLD, vorla_host=TOOL)


def test_a_missing_tool_is_said():
    with pytest.raises(AnsibleFilterError, match="cannot run /nonexistent/vorla-host"):
        encode("x", module=OLD, vorla_host="/nonexistent/vorla-host")
