#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: rotation_lock
short_description: Keep two rotations of a host's VORLA tokens from running at once
description:
  - Takes (I(state=present)) or gives back (I(state=absent)) a lock file on
    the host, in the name of one run of the rotation (I(run)). A second run
    that finds the lock held by another fails the host before anything is
    changed, naming the run that holds it and since when.
  - A lock older than I(stale_after) minutes is a run that was stopped
    (a controller killed, a host that went down) and is taken over, with a
    warning.
  - Given back only by the run that holds it.
  - A lock is held for the length of a run only, so taking and giving it
    back is reported as no change; a rotation run again reports none.
version_added: 1.1.0
author:
  - The VORLA developers (@vorla)
options:
  path:
    description: The lock file.
    type: path
    required: true
  run:
    description: The name of this run, the same for every host of it.
    type: str
    required: true
  state:
    description: Whether the lock is to be held or given back.
    type: str
    choices: [present, absent]
    default: present
  stale_after:
    description: Minutes after which a lock another run left is taken over.
    type: int
    default: 60
attributes:
  check_mode:
    support: full
    description: Nothing is written; a lock another run holds is warned of.
  diff_mode:
    support: none
    description: Nothing is changed, so there is nothing to show.
  platform:
    support: full
    platforms: posix
    description: Any POSIX host.
seealso:
  - module: vorla.tokens.rekey
"""

EXAMPLES = r"""
- name: One rotation at a time on this host
  vorla.tokens.rotation_lock:
    path: /etc/app/.vorla-rotation.lock
    run: "{{ vorla_run }}"

- name: Given back at the end
  vorla.tokens.rotation_lock:
    path: /etc/app/.vorla-rotation.lock
    run: "{{ vorla_run }}"
    state: absent
"""

RETURN = r"""
held_by:
  description: The run that held the lock before this task, if another did.
  type: str
  returned: when another run held it
  sample: 1767500000-8Zk2
"""

import json
import os
import time

from ansible.module_utils.basic import AnsibleModule


def holder(path):
    """The lock's run and the time it was taken, or None where there is none."""
    try:
        with open(path) as f:
            held = json.load(f)
        return str(held.get("run", "")), float(held.get("since", 0))
    except (IOError, OSError):
        return None
    except ValueError:
        return "", os.stat(path).st_mtime


def take(path, run):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        json.dump({"run": run, "since": time.time(), "pid": os.getppid()}, f)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            run=dict(type="str", required=True),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            stale_after=dict(type="int", default=60),
        ),
        supports_check_mode=True,
    )
    path, run = module.params["path"], module.params["run"]
    held = holder(path)
    if module.params["state"] == "absent":
        if held is None or held[0] != run:
            module.exit_json(changed=False)
        if not module.check_mode:
            os.unlink(path)
        module.exit_json(changed=False)
    if held is not None and held[0] == run:
        module.exit_json(changed=False)
    result = {}
    if held is not None:
        age = (time.time() - held[1]) / 60
        result["held_by"] = held[0]
        since = time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(held[1]))
        if age < module.params["stale_after"]:
            words = "another rotation (run %s) holds %s since %s; it is taken over %d minutes after that, " \
                    "or remove it if no rotation runs" % (held[0], path, since, module.params["stale_after"])
            if module.check_mode:
                module.warn(words)
                module.exit_json(changed=False, **result)
            module.fail_json(msg=words, **result)
        module.warn("the lock %s of run %s, taken %s, is older than %d minutes: taken over" % (
            path, held[0], since, module.params["stale_after"]))
        if not module.check_mode:
            os.unlink(path)
    if not module.check_mode:
        try:
            take(path, run)
        except OSError as e:
            module.fail_json(msg="cannot take the lock %s: %s" % (path, e.strerror), **result)
    module.exit_json(changed=False, **result)


if __name__ == "__main__":
    main()
