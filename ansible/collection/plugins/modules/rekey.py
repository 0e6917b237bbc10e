#!/usr/bin/python
# Rotates the key of the VORLA tokens in files on a managed host: every
# token of the old module made again with the new one, by vorla-host, which
# rewrites each file atomically and keeps what it is.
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
    replace (immutable, locked, on a read-only file system) fails the host
    with the tool's own words, after the other files are done; that file
    is as it was.
  - A file whose tokens are all the I(to) module's already is no change, so
    a second run changes nothing.
  - In check mode nothing is written; what would change is reported. In diff
    mode the lines whose tokens change are shown, their tokens only.
  - No text in the clear is returned, logged or shown, in any mode.
version_added: 1.0.0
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
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - A token that neither module reads is left as it is and named in
    C(results[].unreadable); use M(vorla.tokens.verify) to audit a fleet.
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
results:
  description: Per file, what was rekeyed and what was left.
  type: list
  elements: dict
  returned: always
  contains:
    path:
      description: The file.
      type: str
    rekeyed:
      description: Its tokens rekeyed, or that would be.
      type: int
    left:
      description: Its tokens left as they are (the I(to) module's already, or read by neither).
      type: int
    unreadable:
      description: The places (line, column, why) of tokens that neither module reads.
      type: list
      elements: dict
    failed:
      description: Why the tool refused the file, which is as it was; only for such a file.
      type: str
"""

import os
import re
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.vorla.tokens.plugins.module_utils.vorla_host import places, tokens_of, tool_words

COUNTS = re.compile(r"rekey: ([0-9]+) (?:rekeyed|to rekey), ([0-9]+) left")


def run(args, data=None, keep_output=True):
    """Runs vorla-host: its exit status, standard output (tokens and bytes
    that are no text; dropped where it could hold texts) and standard error."""
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE if keep_output else subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")


def token_lines(content, numbers):
    return "".join("line %d: %s\n" % (n + 1, " ".join(tokens_of(content[n]))) for n in numbers)


class Refused(Exception):
    """A file the tool refused, in its words; it is as it was."""


def rekey_file(module, tool, path, old, new):
    try:
        with open(path, "rb") as f:
            before = f.read()
    except (IOError, OSError) as e:
        raise Refused("cannot read: %s" % e.strerror)
    # The file itself, with every promise of the tool's rewrite; in check
    # mode it refuses where the rewrite would be refused.
    args = [tool, "rekey"] + (["--check"] if module.check_mode else []) + ["--from", old, "--to", new, path]
    rc, _, err = run(args, keep_output=False)
    if rc not in (0, 1):
        raise Refused(tool_words(err))
    m = COUNTS.search(err)
    rekeyed, left = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    # What the rewrite makes of it, written nowhere: the lines it changes,
    # and whether the tokens left are the new module's.
    rc, after, err = run([tool, "rekey", "--from", old, "--to", new, "-"], data=before)
    if rc not in (0, 1):
        raise Refused(tool_words(err))
    rc, _, err = run([tool, "--module", new, "view", "-"], data=after, keep_output=False)
    if rc not in (0, 1):
        raise Refused(tool_words(err))
    unreadable = [p for p in places(err, "-") if p["why"].startswith("shown as it is")]
    for p in unreadable:
        p["why"] = p["why"][len("shown as it is: "):]
    result = {"path": path, "rekeyed": rekeyed, "left": left, "unreadable": unreadable}
    diff = None
    if module._diff and rekeyed > 0:
        old_lines, new_lines = before.split(b"\n"), after.split(b"\n")
        changed = [i for i in range(min(len(old_lines), len(new_lines))) if old_lines[i] != new_lines[i]]
        diff = {"before_header": path, "after_header": path, "before": token_lines(old_lines, changed),
                "after": token_lines(new_lines, changed)}
    return result, diff


def main():
    module = AnsibleModule(
        argument_spec=dict(
            paths=dict(type="list", elements="path", required=True),
            to=dict(type="path", required=True),
            vorla_host=dict(type="path"),
            **{"from": dict(type="path", required=True)}
        ),
        supports_check_mode=True,
    )
    tool = module.params["vorla_host"] or module.get_bin_path("vorla-host", required=True)
    old, new = module.params["from"], module.params["to"]
    for m in (old, new):
        if not os.path.isfile(m):
            module.fail_json(msg="%s: no such module" % m)
    done = {"results": [], "rekeyed": 0, "changed": False}
    diffs, refused = [], []
    # Every file is tried, so that a host is not left half rotated by one
    # file that cannot be replaced; the host fails after, naming it.
    for path in module.params["paths"]:
        try:
            result, diff = rekey_file(module, tool, path, old, new)
        except Refused as e:
            refused.append("%s: %s" % (path, e))
            done["results"].append({"path": path, "rekeyed": 0, "left": 0, "unreadable": [], "failed": str(e)})
            continue
        done["results"].append(result)
        done["rekeyed"] += result["rekeyed"]
        done["changed"] = done["changed"] or result["rekeyed"] > 0
        if diff is not None:
            diffs.append(diff)
    if diffs:
        done["diff"] = diffs if len(diffs) > 1 else diffs[0]
    if refused:
        module.fail_json(msg="; ".join(refused), **done)
    module.exit_json(**done)


if __name__ == "__main__":
    main()
