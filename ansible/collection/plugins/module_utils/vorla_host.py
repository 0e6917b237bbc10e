# -*- coding: utf-8 -*-
# Copyright: (c) 2027, The VORLA developers
# MIT License (see LICENSE or https://opensource.org/licenses/MIT)
# SPDX-License-Identifier: MIT
"""What the vorla.tokens modules share: running vorla-host with its reports
as JSON lines (--report json) and turning them into results. Standard output
of a command that could hold texts is never asked for: view runs with
--check, which prints nothing."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import signal

# Why a token is left, as results give it: one phrase a reason, never the
# tool's own words, whose lengths and byte values tell of a text.
REASONS = {
    "to": "the new module's token already",
    "text": "decodes to no text: another key's token, or damaged",
    "control": "a text with control bytes, which only bytes=true takes",
    "form": "not of the form encode makes: damaged",
    "again": "its text encodes to another token: damaged",
    "tag": "an opening tag that no whole token follows",
    "mark": "a mark that is not one",
}


class ToolFailed(Exception):
    """vorla-host could not do what was asked of one file, in words."""


def find_tool(module):
    """The vorla-host program: vorla_host, or the one on PATH; the host
    fails in words where there is none."""
    tool = module.params.get("vorla_host")
    if tool:
        if not os.path.isfile(tool) or not os.access(tool, os.X_OK):
            module.fail_json(msg="%s: no such program, or not executable (vorla_host)" % tool)
        return tool
    tool = module.get_bin_path("vorla-host")
    if tool is None:
        module.fail_json(msg="vorla-host is not on this host's PATH: install it, or give vorla_host")
    return tool


def start(module, paths_are, modules):
    """The tool, once there are paths (paths_are: what for, in the words of
    a failure) and each of modules, (path, what it is), is a file."""
    if not module.params["paths"]:
        module.fail_json(msg="paths is empty: name the files %s" % paths_are)
    tool = find_tool(module)
    for path, what in modules:
        if not os.path.isfile(path):
            module.fail_json(msg="%s: no such module%s" % (path, " (%s)" % what if what else ""))
    return tool


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def run_reports(module, tool, args):
    """Runs vorla-host --report json ARGS: its exit status and its reports.
    A run that ended without its last report, killed or crashed, is a
    ToolFailed naming the signal."""
    rc, dummy, err = module.run_command([tool, "--report", "json"] + args, binary_data=True, encoding=None)
    reports = []
    for line in err.splitlines():
        try:
            reports.append(json.loads(line.decode("utf-8", "surrogateescape")))
        except ValueError:
            continue
    ended = any(r.get("report") == "end" for r in reports)
    if rc < 0 or not ended:
        how = "was killed by %s" % signal_name(-rc) if rc < 0 else "ended without its report (exit status %d)" % rc
        raise ToolFailed("vorla-host %s" % how)
    return rc, reports


def failures_of(reports):
    """What vorla-host failed at, in its words."""
    return [r["text"][len("vorla-host: "):] if r["text"].startswith("vorla-host: ") else r["text"]
            for r in reports if r.get("report") == "failure"]


def notes_of(reports, about):
    """The notes whose words hold about, such as a temporary file left."""
    return [r["text"] for r in reports if r.get("report") == "note" and about in r["text"]]


def file_report(reports):
    """The report of how the file ended, or an empty one."""
    for r in reports:
        if r.get("report") == "file":
            return r
    return {}


def places(reports):
    """Each token left, its place and why in the results' words."""
    return [{"line": r["line"], "column": r["column"], "reason": r["reason"],
             "why": REASONS.get(r["reason"], "left as it is")}
            for r in reports if r.get("report") == "token"]


def listed(items, most):
    """items capped at most, and how many were left out."""
    return items[:most], max(0, len(items) - most)


def places_text(path, found, most=10):
    shown = ", ".join("%s:%d:%d" % (path, p["line"], p["column"]) for p in found[:most])
    return shown + (" and %d more" % (len(found) - most) if len(found) > most else "")
