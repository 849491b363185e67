#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: listadapters maintainers
# MIT License (see LICENSE in the project's source)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: report_file
short_description: Save a listadapters report on the controller when its bytes changed
description:
  - Writes the report that M(listadapters.fleet.adapter_facts) took, its exact
    bytes, to a file on the controller, and only when the file does not hold
    those bytes already; so C(changed) means the report changed.
  - The file is written beside its name and renamed over it, so it is whole
    or not there; a new file's mode is the controller's umask's.
  - An action that runs on the controller alone; it never connects to the
    host, and never becomes another user.
version_added: "1.1.3"
author:
  - listadapters maintainers (@listadapters)
options:
  report:
    description:
      - The report's bytes, base64, as C(ansible_facts.listadapters.report).
    type: str
    required: true
  dest:
    description:
      - The file on the controller. A relative path is taken from the
        controller's working folder (where ansible-playbook was started).
      - Folders missing on the way are made.
    type: path
    required: true
attributes:
  check_mode:
    description: Can run in check_mode and return changed status prediction without modifying target.
    support: full
    details: Says whether the file would change, and writes nothing.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: full
    details: Shows the report's changed lines.
  action:
    description: Indicates this has a corresponding action plugin so some parts of the options can be executed on the controller.
    support: full
"""

EXAMPLES = r"""
- name: Take the report
  listadapters.fleet.adapter_facts:

- name: Save it beside the others
  listadapters.fleet.report_file:
    report: "{{ ansible_facts.listadapters.report }}"
    dest: "reports/{{ inventory_hostname }}.txt"
"""

RETURN = r"""
dest:
  description: The file's absolute path.
  returned: always
  type: str
  sample: /home/admin/reports/web1.txt
sha256:
  description: The SHA-256 of the report's bytes, as the run's manifest records it.
  returned: always
  type: str
  sample: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
time:
  description: When the report was saved or found unchanged, in UTC.
  returned: always
  type: str
  sample: "2027-01-04T12:00:00Z"
"""
