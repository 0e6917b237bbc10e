#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: verify
short_description: Find the VORLA tokens in files that a module cannot read
description:
  - Reads each file in I(paths) through C(vorla-host view --check) with
    I(module) and names every token that the module does not make (another
    key's, or damaged) and every opening tag that no whole token follows, by
    file, line and column.
  - Every file is read, a missing or unreadable one named among the
    findings; the host fails where any is found, unless I(report_only).
  - Changes nothing. The texts the tokens hold are never read into the
    module's result, logged or shown.
version_added: 1.0.0
author:
  - The VORLA developers (@vorla)
requirements:
  - vorla-host 1.1.0 or later on the managed host
options:
  paths:
    description: The files to audit.
    type: list
    elements: path
    required: true
  module:
    description: The module (its C(Vorla.so) on the host) that must read every token.
    type: path
    required: true
  bytes:
    description: Texts need not be UTF-8, as C(vorla-host view --bytes) takes them.
    type: bool
    default: false
  report_only:
    description: Report what is found without failing the host.
    type: bool
    default: false
  max_listed:
    description: At most this many findings are returned; the counts are whole.
    type: int
    default: 100
attributes:
  check_mode:
    support: full
    description: It changes nothing in either mode.
  diff_mode:
    support: none
    description: Nothing is changed, so there is nothing to show.
  platform:
    support: full
    platforms: posix
    description: Any host where vorla-host runs.
seealso:
  - module: vorla.tokens.rekey
extends_documentation_fragment:
  - vorla.tokens.vorla_host
"""

EXAMPLES = r"""
- name: Every token readable by the new key, after the rotation
  vorla.tokens.verify:
    paths: [/etc/app/app.ini, /etc/app/service.json]
    module: /opt/vorla/new/Vorla.so

- name: Audit without failing
  vorla.tokens.verify:
    paths: /etc/app/app.ini
    module: /opt/vorla/old/Vorla.so
    report_only: true
  register: audit
"""

RETURN = r"""
readable:
  description: Tokens the module reads, in all files.
  type: int
  returned: always
  sample: 4
unreadable:
  description: Tokens (and broken tags) found that the module does not read, in all files, and files not read.
  type: int
  returned: always
  sample: 0
findings:
  description: Each one, by place, at most I(max_listed).
  type: list
  elements: dict
  returned: always
  contains:
    path:
      description: The file.
      type: str
    line:
      description: Its line, from 1; 0 for a file not read.
      type: int
    column:
      description: Its column, from 1, in bytes; 0 for a file not read.
      type: int
    reason:
      description: Why, in one word (C(text), C(form), C(again), C(control), C(tag), C(file)).
      type: str
    why:
      description: Why the module does not read it, without anything of a text.
      type: str
not_listed:
  description: Findings left out of C(findings), past I(max_listed).
  type: int
  returned: always
  sample: 0
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorla.tokens.plugins.module_utils.vorla_host import (
    ToolFailed, failures_of, file_report, places, run_reports, start)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type="list", elements="path", required=True),
            module=dict(type="path", required=True),
            bytes=dict(type="bool", default=False),
            report_only=dict(type="bool", default=False),
            max_listed=dict(type="int", default=100),
            vorla_host=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    p = module.params
    tool = start(module, "to audit", [(p["module"], "")])
    findings, readable = [], 0
    # One run a file: its reports are its own whatever its name holds.
    for path in p["paths"]:
        args = ["--module", p["module"], "view", "--check"] + (["--bytes"] if p["bytes"] else []) + ["--", path]
        try:
            rc, reports = run_reports(module, tool, args)
        except ToolFailed as e:
            findings.append({"path": path, "line": 0, "column": 0, "reason": "file", "why": str(e)})
            continue
        failures = failures_of(reports)
        found = places(reports)
        if rc not in (0, 1) or failures:
            findings.append({"path": path, "line": 0, "column": 0, "reason": "file",
                             "why": "; ".join(failures) or "vorla-host view failed (exit status %d)" % rc})
            continue
        if rc == 1 and not found:
            findings.append({"path": path, "line": 0, "column": 0, "reason": "file",
                             "why": "vorla-host found tokens it does not read but named none"})
        for f in found:
            f["path"] = path
        findings.extend(found)
        readable += file_report(reports).get("shown", 0)
    most = p["max_listed"]
    result = {"changed": False, "readable": readable, "findings": findings[:most], "unreadable": len(findings),
              "not_listed": max(0, len(findings) - most)}
    if findings and not p["report_only"]:
        named = [("%s:%d:%d" % (f["path"], f["line"], f["column"]) if f["line"] else "%s (%s)" % (f["path"], f["why"]))
                 for f in findings[:10]]
        more = " and %d more" % (len(findings) - 10) if len(findings) > 10 else ""
        module.fail_json(msg="%d token(s) or file(s) that %s does not read: %s%s" % (
            len(findings), p["module"], ", ".join(named), more), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
