# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
"""rekey's diff: the lines whose tokens change, found however the file
writes its tokens (JSON's escaped "/", UTF-16 of either order), their tokens
shown only when asked."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest

from ansible_collections.vorla.tokens.plugins.modules.rekey import diff_of, tokens_by_line

# Tokens of the form only: the diff reads places, it decodes nothing.
A = "[sx01" + "Ab/" * 14 + "c/]"
B = "[sx01" + "Zz+" * 14 + "y=]"
A2 = "[sx01" + "Qq/" * 14 + "r/]"
B2 = "[sx01" + "Ww9" * 14 + "v=]"


def json_form(token):
    return token.replace("/", "\\/")


def layouts(text):
    """A text in each layout a file may have it in."""
    return [("UTF-8", text.encode("utf-8")),
            ("UTF-8, CRLF", text.replace("\n", "\r\n").encode("utf-8")),
            ("UTF-16LE", b"\xff\xfe" + text.encode("utf-16-le")),
            ("UTF-16BE", b"\xfe\xff" + text.encode("utf-16-be"))]


SETTINGS = "# settings\nkey = %s\n\npair = %s %s\n"


@pytest.mark.parametrize("name, content", layouts(SETTINGS % (A, B, A)))
def test_tokens_by_line_in_every_layout(name, content):
    assert tokens_by_line(content) == {2: [A], 4: [B, A]}, name


@pytest.mark.parametrize("name, content", layouts('{"api": {"key": "%s", "second": "%s"}}\n' % (json_form(A), B)))
def test_a_json_escaped_token_is_a_token(name, content):
    assert tokens_by_line(content) == {1: [json_form(A), B]}, name


class Module(object):
    def __init__(self, show_tokens):
        self.params = {"show_tokens": show_tokens, "from": "/old/Vorla.so", "to": "/new/Vorla.so"}


@pytest.mark.parametrize("name, before", layouts(SETTINGS % (json_form(A), B, A)))
def test_the_diff_shows_tokens_only_when_asked(name, before):
    after = dict(layouts(SETTINGS % (json_form(A2), B2, A)))[name]
    # The second token of line 4 was left (a token neither module reads).
    left = [{"line": 4, "column": 13}]
    shown = diff_of(Module(True), "/etc/app.ini", before, left, after)
    assert shown["before"] == "line 2: %s\nline 4: %s %s\n" % (json_form(A), B, A), name
    assert shown["after"] == "line 2: %s\nline 4: %s %s\n" % (json_form(A2), B2, A), name
    counted = diff_of(Module(False), "/etc/app.ini", before, left, after)
    assert counted["before"] == "line 2: 1 token(s) of /old/Vorla.so\nline 4: 1 token(s) of /old/Vorla.so\n", name
    assert counted["after"] == ("line 2: 1 token(s) rekeyed to /new/Vorla.so\n"
                                "line 4: 1 token(s) rekeyed to /new/Vorla.so\n"), name
    for token in (A, B, A2, B2, json_form(A), json_form(A2)):
        assert token not in counted["before"] + counted["after"], name


def test_a_line_whose_tokens_were_all_left_is_no_change():
    before = (SETTINGS % (A, B, A)).encode()
    left = [{"line": 4, "column": 8}, {"line": 4, "column": 59}]
    assert diff_of(Module(False), "f", before, left, before)["before"] == "line 2: 1 token(s) of /old/Vorla.so\n"
