# -*- coding: utf-8 -*-
# Copyright: listadapters maintainers
# MIT License (see LICENSE in the project's source)
"""The listadapters report read back into its parts, its shape checked on
the way: the facts module's adapters and the fleet's table come from here.
It needs nothing of Ansible's, so that contrib/fleet/table reads reports
with it too."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import re

CLOSING = b"Press any key to exit...\r\n"

# Each block line in the report's order: the key an adapter's fact has for
# it (None for the separator line, which carries no value) and the exact
# bytes before its value.
BLOCK_LINES = (
    ("combo_index", b"\tComboIndex: \t"),
    ("adapter_name", b"\tAdapter Name: \t"),
    ("adapter_desc", b"\tAdapter Desc: \t"),
    ("adapter_addr", b"\tAdapter Addr: \t"),
    ("index", b"\tIndex: \t"),
    ("type", b"\tType: \t"),
    ("ip_address", b"\tIP Address: \t"),
    ("ip_mask", b"\tIP Mask: \t"),
    ("gateway", b"\tGateway: \t"),
    (None, b"\t***"),
    ("dhcp_enabled", b"\tDHCP Enabled: "),
    ("dhcp_server", b"\t  DHCP Server: \t"),
    ("have_wins", b"\tHave Wins: "),
    ("primary_wins_server", b"\t  Primary Wins Server:    "),
    ("secondary_wins_server", b"\t  Secondary Wins Server:    "),
)
KEYS = tuple(key for key, prefix in BLOCK_LINES if key is not None)


class ReportShapeError(ValueError):
    """The bytes are not a whole report."""


def text(raw):
    """A value's bytes as text: UTF-8 where they are UTF-8, each other byte
    as \\xHH, so that the result is always valid UTF-8."""
    return raw.decode("utf-8", "backslashreplace")


def _expected(block):
    keys = ["combo_index", "adapter_name", "adapter_desc", "adapter_addr", "index", "type", "ip_address",
            "ip_mask", "gateway", None, "dhcp_enabled"]
    if block.get("dhcp_enabled") == b"Yes":
        keys.append("dhcp_server")
    keys.append("have_wins")
    if block.get("have_wins") == b"Yes":
        keys += ["primary_wins_server", "secondary_wins_server"]
    return keys


def _block(lines):
    block, seen = {}, []
    for line in lines:
        for key, prefix in BLOCK_LINES:
            if line.startswith(prefix) and key not in seen:
                seen.append(key)
                if key is None:
                    if line != prefix:
                        raise ReportShapeError("not a block line: %r" % line)
                else:
                    block[key] = line[len(prefix):]
                break
        else:
            raise ReportShapeError("not a block line: %r" % line)
    if seen != _expected(block):
        raise ReportShapeError("block lines out of order or missing: %r" % seen)
    return block


def parse(raw):
    """The bytes of a whole run as a dict: record_size, required_size,
    adapters (a dict per block, its keys KEYS, its values the report's
    bytes) and failure (the failure line, or None)."""
    if re.search(rb"\r(?!\n)|(?<!\r)\n", raw):
        raise ReportShapeError("line ends other than CR LF")
    if not raw.endswith(CLOSING):
        raise ReportShapeError("the run does not end with the prompt and its line break")
    lines = raw[: -len(CLOSING)].split(b"\r\n")
    if lines.pop() != b"":
        raise ReportShapeError("the report's last line has no line end")
    if len(lines) < 4:
        raise ReportShapeError("no record size and required size lines")
    first = re.match(rb"\ASIZEOF IP_ADAPTER_INFO: (\d+)\Z", lines[0])
    if not first or lines[1] != b"":
        raise ReportShapeError("no record size line")
    required = re.match(rb"\ARequired output buffer length: (\d+)\Z", lines[2])
    if not required or lines[3] != b"":
        raise ReportShapeError("no required size line")
    report = {"record_size": int(first.group(1)), "required_size": int(required.group(1)), "adapters": [],
              "failure": None}
    rest = lines[4:]
    if len(rest) == 1 and rest[0].startswith(b"GetAdaptersInfo failed with error: "):
        report["failure"] = rest[0]
        return report
    current = []
    for line in rest:
        if line:
            current.append(line)
            continue
        if not current:
            raise ReportShapeError("an empty block")
        report["adapters"].append(_block(current))
        current = []
    if current:
        raise ReportShapeError("the last block has no closing empty line")
    return report
