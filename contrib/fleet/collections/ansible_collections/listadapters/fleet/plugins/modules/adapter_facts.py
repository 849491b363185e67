#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: listadapters maintainers
# MIT License (see LICENSE in the project's source)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: adapter_facts
short_description: The host's network adapters as listadapters reports them
description:
  - Runs listadapters on the host with no terminal (standard input from
    C(/dev/null), so it does not wait for its key) and returns its report as
    facts, C(ansible_facts.listadapters).
  - The tool only reads, so the module changes nothing and runs in check mode
    too.
  - A tool that is missing or fails fails the host, with the tool's status and
    what it wrote on standard error in the message; a tool that has not ended
    within I(timeout) seconds is killed and fails the host, saying so.
  - What the tool wrote on standard error on a run that succeeded is returned
    and raised as a warning.
version_added: "1.1.3"
author:
  - listadapters maintainers (@listadapters)
options:
  path:
    description:
      - The tool to run, a command name looked up in the host's C(PATH) or a
        path.
    type: str
    default: listadapters
  timeout:
    description:
      - The seconds the tool is given to end; past them it is killed and the
        host fails. A report takes well under a second even at thousands of
        adapters; the default leaves room for a host that is slow to start
        a program.
    type: int
    default: 60
attributes:
  check_mode:
    description: Can run in check_mode and return changed status prediction without modifying target.
    support: full
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check_mode), when in diff mode.
    support: none
  facts:
    description: Action returns an C(ansible_facts) dictionary that will update existing host facts.
    support: full
requirements:
  - listadapters on the host (the project's apt repository, or its
    C(install) playbook)
notes:
  - Values are the report's text; bytes that are not UTF-8 are given as
    C(\\xHH).
"""

EXAMPLES = r"""
- name: Read the adapters
  listadapters.fleet.adapter_facts:

- name: Group the hosts by whether an adapter has no address
  ansible.builtin.group_by:
    key: "unaddressed_{{ ansible_facts.listadapters.adapters | selectattr('ip_address', 'eq', '0.0.0.0') | list | length > 0 }}"

- name: Run the tool from another place
  listadapters.fleet.adapter_facts:
    path: /opt/listadapters/bin/listadapters
"""

RETURN = r"""
rc:
  description: The tool's status, where it ran and failed (where it could not be run, 127 or 126 as a shell gives them).
  returned: failure
  type: int
  sample: 1
stderr:
  description: What the tool wrote on standard error, stripped; on a run that succeeded it is raised as a warning too.
  returned: always, where the tool ran
  type: str
  sample: ""
ansible_facts:
  description: The facts the report gives.
  returned: always
  type: complex
  contains:
    listadapters:
      description: The report of the host.
      returned: always
      type: complex
      contains:
        adapters:
          description:
            - One dict per adapter block of the report, in its order; each key
              is named for a report line and holds that line's value, the
              lines a block lacks (C(dhcp_server) where DHCP is off, the WINS
              servers where WINS is off) left out.
            - The keys are C(combo_index), C(adapter_name), C(adapter_desc),
              C(adapter_addr), C(index), C(type), C(ip_address), C(ip_mask),
              C(gateway), C(dhcp_enabled), C(dhcp_server), C(have_wins),
              C(primary_wins_server) and C(secondary_wins_server).
          returned: always
          type: list
          elements: dict
          sample:
            - combo_index: "0"
              adapter_name: eth0
              adapter_desc: Intel Corporation 82540EM Gigabit Ethernet Controller
              adapter_addr: 52-54-00-12-34-56
              index: "2"
              type: Ethernet
              ip_address: 192.0.2.10
              ip_mask: 255.255.255.0
              gateway: 192.0.2.1
              dhcp_enabled: "Yes"
              dhcp_server: 192.0.2.1
              have_wins: "No"
        failure:
          description: The report's failure line, where the adapter query failed; else null.
          returned: always
          type: str
          sample: null
        record_size:
          description: The report's record size.
          returned: always
          type: int
          sample: 640
        required_size:
          description: The buffer size the report says the query asked for.
          returned: always
          type: int
          sample: 1920
        report:
          description: The report's exact bytes, base64.
          returned: always
          type: str
"""

import base64
import errno
import os
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.listadapters.fleet.plugins.module_utils import listadapters_report


def main():
    module = AnsibleModule(argument_spec={"path": {"type": "str", "default": "listadapters"},
                                          "timeout": {"type": "int", "default": 60}},
                           supports_check_mode=True)
    path, timeout = module.params["path"], module.params["timeout"]
    try:
        with open(os.devnull, "rb") as no_input:
            # Popen rather than run_command: the run is bounded, which
            # run_command cannot do.
            run = subprocess.Popen([path], stdin=no_input, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                out, err = run.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                run.kill()
                run.communicate()
                module.fail_json(msg="%s did not end within %d s, and was killed" % (path, timeout), rc=-9)
    except OSError as error:
        # As a shell says it: the status it would give.
        status = 127 if error.errno == errno.ENOENT else 126
        module.fail_json(msg="%s: %s (status %d)" % (path, "not found" if status == 127 else error.strerror, status),
                         rc=status)
    said = err.decode("utf-8", "backslashreplace").strip()
    if run.returncode != 0:
        module.fail_json(msg="%s ended with status %d%s" % (path, run.returncode, ": " + said if said else ""),
                         rc=run.returncode, stderr=said)
    try:
        report = listadapters_report.parse(out)
    except listadapters_report.ReportShapeError as error:
        module.fail_json(msg="%s wrote no whole report (%s)%s" % (path, error, ": " + said if said else ""),
                         rc=run.returncode, stderr=said)
    facts = {
        "adapters": [{key: listadapters_report.text(value) for key, value in block.items()}
                     for block in report["adapters"]],
        "failure": None if report["failure"] is None else listadapters_report.text(report["failure"]),
        "record_size": report["record_size"],
        "required_size": report["required_size"],
        "report": base64.b64encode(out).decode("ascii"),
    }
    if said:
        module.warn("%s said on standard error: %s" % (path, said))
    module.exit_json(changed=False, ansible_facts={"listadapters": facts}, stderr=said)


if __name__ == "__main__":
    main()
