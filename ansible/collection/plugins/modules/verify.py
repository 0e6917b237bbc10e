#!/usr/bin/python
# Finds the VORLA tokens on a managed host that a module cannot read, for an
# audit of a fleet before and after a rotation.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: verify
short_description: Find the VORLA tokens in files that a module cannot read
description:
  - Reads each file in I(paths) through C(vorla-host view) with I(module)
    and names every token that the module does not make (another key's, or
    damaged) and every opening tag that no whole token follows, by file,
    line and column.
  - Fails the host where any is found, unless I(report_only).
  - Changes nothing. The texts the tokens hold are never read into the
    module's result, logged or shown.
version_added: 1.0.0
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
  report_only:
    description: Report what is found without failing the host.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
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
unreadable:
  description: Tokens (and broken tags) found that the module does not read, in all files.
  type: int
  returned: always
findings:
  description: Each one, by place.
  type: list
  elements: dict
  returned: always
  contains:
    path:
      description: The file.
      type: str
    line:
      description: Its line, from 1.
      type: int
    column:
      description: Its column, from 1, in bytes.
      type: int
    why:
      description: Why the module does not read it.
      type: str
"""

import os
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorla.tokens.plugins.module_utils.vorla_host import places, tool_words


def main():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type="list", elements="path", required=True),
            module=dict(type="path", required=True),
            report_only=dict(type="bool", default=False),
            vorla_host=dict(type="path"),
        ),
        supports_check_mode=True,
    )
    tool = module.params["vorla_host"] or module.get_bin_path("vorla-host", required=True)
    codec = module.params["module"]
    if not os.path.isfile(codec):
        module.fail_json(msg="%s: no such module" % codec)
    findings = []
    for path in module.params["paths"]:
        # view's output holds the texts: it goes nowhere.
        done = subprocess.run([tool, "--module", codec, "view", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        err = done.stderr.decode("utf-8", "replace")
        if done.returncode not in (0, 1):
            module.fail_json(msg="%s: %s" % (path, tool_words(err)), findings=findings, unreadable=len(findings))
        for p in places(err, path):
            if p["why"].startswith("shown as it is: "):
                findings.append({"path": path, "line": p["line"], "column": p["column"],
                                 "why": p["why"][len("shown as it is: "):]})
    result = {"changed": False, "findings": findings, "unreadable": len(findings)}
    if findings and not module.params["report_only"]:
        module.fail_json(msg="%d token(s) that %s does not read: %s" % (
            len(findings), codec, ", ".join("%s:%d:%d" % (f["path"], f["line"], f["column"]) for f in findings)),
            **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
