# What the documentation of every vorla.tokens module says alike: the tool
# it runs on the host.
from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  vorla_host:
    description: The vorla-host program on the host; found on C(PATH) when left out.
    type: path
"""
