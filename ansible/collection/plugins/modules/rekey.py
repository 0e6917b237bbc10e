#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: rekey
short_description: Turn the VORLA tokens of one module into another's, in files
description:
  - Runs C(vorla-host rekey) on each file in I(paths). Every token that the
    module I(from) makes is decoded and made again with the module I(to),
    in place; every other byte stays as it is.
  - Each file is rewritten atomically, keeping its owner, group, mode,
    attributes and links, or left exactly as it was. A file the tool cannot
    replace (immutable, locked, on a read-only file system, in a folder the
    user cannot write) fails the host with the tool's own words, after the
    other files are done; that file is as it was, and what the task changed
    in the others is returned all the same.
  - A token of I(to) already is left as it is, so a second run changes
    nothing.
  - In check mode nothing is written; C(vorla-host rekey --check) tries the
    temporary file and the owner the real run needs, so a file the run would
    fail on fails the check too. In check mode I(to) need not be on the host
    yet (a rehearsal before it is copied); what I(from) reads is then what
    would change.
  - No text in the clear is returned, logged or shown, in any mode, and no
    token either unless I(show_tokens) is set.
version_added: 1.0.0
author:
  - The VORLA developers (@vorla)
requirements:
  - vorla-host 1.1.0 or later on the managed host
options:
  paths:
    description: The files whose tokens are rotated.
    type: list
    elements: path
    required: true
  from:
    description: The module whose tokens are rotated (its C(Vorla.so) on the host).
    type: path
    required: true
  to:
    description: The module that makes the new tokens.
    type: path
    required: true
  bytes:
    description:
      - Texts need not be UTF-8, and texts with control bytes are taken, as
        C(vorla-host rekey --bytes) takes them. Without it such a token stays
        under I(from) and is reported in C(results[].left_under_from).
    type: bool
    default: false
  left:
    description:
      - What a token left under I(from), or one that neither module reads,
        does to the task. C(warn) warns, C(fail) fails the host (after every
        file is done), C(ignore) only returns them.
    type: str
    choices: [warn, fail, ignore]
    default: warn
  show_tokens:
    description:
      - "Whether the diff shows the tokens of each changed line. By default it
        shows places only (C(line 3: 1 token(s) rekeyed)), since a token of a
        leaked key is a secret one decode away."
    type: bool
    default: false
  max_listed:
    description: At most this many places are returned per file; the counts are whole.
    type: int
    default: 100
attributes:
  check_mode:
    support: full
    description: Nothing is written; what would change is returned.
  diff_mode:
    support: full
    description: The lines whose tokens change, by number, their tokens only with I(show_tokens).
  platform:
    support: full
    platforms: posix
    description: Any host where vorla-host runs.
notes:
  - C(man vorla-host) tells what the tool does with each file.
  - A token that neither module reads is left as it is and named in
    C(results[].unreadable); use M(vorla.tokens.verify) to audit a fleet.
seealso:
  - module: vorla.tokens.verify
  - module: vorla.tokens.rotation_lock
extends_documentation_fragment:
  - vorla.tokens.vorla_host
"""

EXAMPLES = r"""
- name: Rotate the application's tokens to the new key
  vorla.tokens.rekey:
    paths:
      - /etc/app/app.ini
      - /etc/app/service.json
    from: /opt/vorla/old/Vorla.so
    to: /opt/vorla/new/Vorla.so
    left: fail

- name: The way back, should the application fail on the new key
  vorla.tokens.rekey:
    paths: /etc/app/app.ini
    from: /opt/vorla/new/Vorla.so
    to: /opt/vorla/old/Vorla.so
"""

RETURN = r"""
rekeyed:
  description: Tokens rekeyed (or, in check mode, that would be) in all files.
  type: int
  returned: always
  sample: 3
changed_paths:
  description: The files this task rewrote (in check mode, would rewrite).
  type: list
  elements: str
  returned: always
  sample: [/etc/app/app.ini]
under_to:
  description: Tokens that are the I(to) module's already, in all files.
  type: int
  returned: always
  sample: 0
left_under_from:
  description: Tokens left under I(from) (texts with control bytes, without I(bytes)), in all files.
  type: int
  returned: always
  sample: 0
unreadable:
  description: Tokens (and broken tags) that neither module reads, in all files.
  type: int
  returned: always
  sample: 0
results:
  description: Per file, what was rekeyed and what was left.
  type: list
  elements: dict
  returned: always
  contains:
    path:
      description: The file.
      type: str
    changed:
      description: Whether it was rewritten (in check mode, would be).
      type: bool
    rekeyed:
      description: Its tokens rekeyed, or that would be.
      type: int
    under_to:
      description: Its tokens that are the I(to) module's already.
      type: int
    left_under_from:
      description: The places (line, column, reason, why) of its tokens left under I(from).
      type: list
      elements: dict
    unreadable:
      description: The places (line, column, reason, why) of its tokens that neither module reads.
      type: list
      elements: dict
    not_listed:
      description: How many places were left out of the lists, past I(max_listed).
      type: int
    failed:
      description: Why the tool refused the file, which is as it was; only for such a file.
      type: str
"""

import os
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorla.tokens.plugins.module_utils.vorla_host import (
    ToolFailed, failures_of, file_report, listed, notes_of, places, places_text, run_reports, start)

# A token as it stands in a line: "[sx01", 44 Base64 digits ("/" perhaps
# written "\/", as JSON does) and "]"; in UTF-16 text its zero bytes are
# dropped first.
TOKEN = re.compile(rb"\[sx01(?:[A-Za-z0-9+=]|\\?/){44}\]")


def tokens_by_line(content):
    """The tokens of each line, as text, by line number from 1."""
    found = {}
    for number, line in enumerate(content.split(b"\n"), 1):
        tokens = TOKEN.findall(line.replace(b"\0", b""))
        if tokens:
            found[number] = [t.decode("ascii") for t in tokens]
    return found


def diff_of(module, path, before, left, after):
    """The diff of one file: the lines whose tokens change, by number; their
    tokens with show_tokens."""
    left_on = {}
    for p in left:
        left_on[p["line"]] = left_on.get(p["line"], 0) + 1
    old = tokens_by_line(before)
    changed = [n for n in sorted(old) if len(old[n]) > left_on.get(n, 0)]
    if module.params["show_tokens"]:
        new = tokens_by_line(after)
        return {"before_header": path, "after_header": path,
                "before": "".join("line %d: %s\n" % (n, " ".join(old[n])) for n in changed),
                "after": "".join("line %d: %s\n" % (n, " ".join(new.get(n, []))) for n in changed)}
    counts = dict((n, len(old[n]) - left_on.get(n, 0)) for n in changed)
    return {"before_header": path, "after_header": path,
            "before": "".join("line %d: %d token(s) of %s\n" % (n, counts[n], module.params["from"]) for n in changed),
            "after": "".join("line %d: %d token(s) rekeyed to %s\n" % (n, counts[n], module.params["to"])
                             for n in changed)}


def rekey_file(module, tool, path, to_present):
    """One file through vorla-host rekey: its result, its diff, the words of
    a failure (None: none), and its whole counts of tokens left under from
    and read by neither (the result's lists are capped)."""
    p = module.params
    result = {"path": path, "changed": False, "rekeyed": 0, "under_to": 0, "left_under_from": [],
              "unreadable": [], "not_listed": 0}
    args = ["rekey"] + (["--check"] if module.check_mode else []) + (["--bytes"] if p["bytes"] else [])
    args += ["--from", p["from"]] + (["--to", p["to"]] if to_present else []) + ["--", path]
    before = None
    if module._diff:
        try:
            with open(path, "rb") as f:
                before = f.read()
        except (IOError, OSError):
            before = None
    try:
        rc, reports = run_reports(module, tool, args)
    except ToolFailed as e:
        # What a killed run left beside the file, the next run names.
        try:
            dummy, later = run_reports(module, tool, ["rekey", "--check", "--from", p["from"], "--", path])
            left = notes_of(later, "temporary file")
        except ToolFailed:
            left = []
        words = "%s at work on it: the file is as it was or wholly rekeyed" % e
        if left:
            words += "; " + "; ".join(left)
        result["failed"] = words
        return result, None, words, (0, 0)
    failures = failures_of(reports)
    if rc not in (0, 1) or failures:
        result["failed"] = "; ".join(failures) or "vorla-host rekey failed (exit status %d)" % rc
        return result, None, result["failed"], (0, 0)
    tally = file_report(reports)
    found = places(reports)
    result["rekeyed"] = tally.get("rekeyed", 0)
    result["under_to"] = tally.get("under_to", 0)
    result["changed"] = result["rekeyed"] > 0
    under_from = [f for f in found if f["reason"] == "control"]
    # Without the new module on the host (a rehearsal), its tokens are not told apart.
    neither = [f for f in found if f["reason"] not in ("to", "control")]
    result["left_under_from"], cut_a = listed(under_from, p["max_listed"])
    result["unreadable"], cut_b = listed(neither, p["max_listed"])
    result["not_listed"] = cut_a + cut_b
    diff = None
    if before is not None and result["changed"]:
        after = before
        if p["show_tokens"]:
            if module.check_mode:
                rc, after, dummy = module.run_command(
                    [tool, "rekey"] + (["--bytes"] if p["bytes"] else []) + ["--from", p["from"], "--to", p["to"], "-"],
                    data=before, binary_data=True, encoding=None)
            else:
                with open(path, "rb") as f:
                    after = f.read()
        diff = diff_of(module, path, before, found, after)
    return result, diff, None, (len(under_from), len(neither))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type="list", elements="path", required=True),
            to=dict(type="path", required=True),
            bytes=dict(type="bool", default=False),
            left=dict(type="str", choices=["warn", "fail", "ignore"], default="warn"),
            show_tokens=dict(type="bool", default=False),
            max_listed=dict(type="int", default=100),
            vorla_host=dict(type="path"),
            **{"from": dict(type="path", required=True)}
        ),
        supports_check_mode=True,
    )
    p = module.params
    tool = start(module, "whose tokens are rotated", [(p["from"], "from")])
    to_present = os.path.isfile(p["to"])
    if not to_present and not module.check_mode:
        module.fail_json(msg="%s: no such module (to)" % p["to"])
    if not to_present:
        module.warn("%s is not on the host yet: what %s reads is what would be rekeyed" % (p["to"], p["from"]))
    done = {"results": [], "rekeyed": 0, "under_to": 0, "left_under_from": 0, "unreadable": 0,
            "changed_paths": [], "changed": False}
    diffs, refused = [], []
    # Every file is tried, so that a host is not left half rotated by one
    # file that cannot be replaced; the host fails after, naming it.
    for path in p["paths"]:
        result, diff, failure, (under_from, neither) = rekey_file(module, tool, path, to_present)
        done["results"].append(result)
        if failure is not None:
            refused.append("%s: %s" % (path, failure) if path not in failure else failure)
            continue
        done["rekeyed"] += result["rekeyed"]
        done["under_to"] += result["under_to"]
        done["left_under_from"] += under_from
        done["unreadable"] += neither
        if result["changed"]:
            done["changed"] = True
            done["changed_paths"].append(path)
        if diff is not None:
            diffs.append(diff)
    if diffs:
        done["diff"] = diffs if len(diffs) > 1 else diffs[0]
    problems = []
    for r in done["results"]:
        if r["left_under_from"]:
            problems.append("%s left under %s (a text with control bytes: bytes=true takes it)" % (
                places_text(r["path"], r["left_under_from"]), p["from"]))
        if r["unreadable"]:
            problems.append("%s read by neither module" % places_text(r["path"], r["unreadable"]))
    if refused:
        module.fail_json(msg="; ".join(refused + problems), **done)
    if problems and p["left"] == "fail":
        module.fail_json(msg="tokens left: " + "; ".join(problems), **done)
    if problems and p["left"] == "warn":
        for problem in problems:
            module.warn("token(s) left: " + problem)
    module.exit_json(**done)


if __name__ == "__main__":
    main()
