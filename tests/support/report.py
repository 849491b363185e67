"""Reads a run's output back into its parts, checking its shape on the way."""

import re

CLOSING = "Press any key to exit...\r\n"

# Each block line: its label and the exact text before its value.
BLOCK_LINES = [
    ("ComboIndex", "\tComboIndex: \t"),
    ("Adapter Name", "\tAdapter Name: \t"),
    ("Adapter Desc", "\tAdapter Desc: \t"),
    ("Adapter Addr", "\tAdapter Addr: \t"),
    ("Index", "\tIndex: \t"),
    ("Type", "\tType: \t"),
    ("IP Address", "\tIP Address: \t"),
    ("IP Mask", "\tIP Mask: \t"),
    ("Gateway", "\tGateway: \t"),
    ("***", "\t***"),
    ("DHCP Enabled", "\tDHCP Enabled: "),
    ("DHCP Server", "\t  DHCP Server: \t"),
    ("Have Wins", "\tHave Wins: "),
    ("Primary Wins Server", "\t  Primary Wins Server:    "),
    ("Secondary Wins Server", "\t  Secondary Wins Server:    "),
]


class ReportShapeError(AssertionError):
    pass


def expected_labels(block):
    labels = [label for label, _ in BLOCK_LINES[:11]]
    if block.get("DHCP Enabled") == "Yes":
        labels.append("DHCP Server")
    labels.append("Have Wins")
    if block.get("Have Wins") == "Yes":
        labels += ["Primary Wins Server", "Secondary Wins Server"]
    return labels


def parse_block(lines):
    block = {}
    for line in lines:
        for label, prefix in BLOCK_LINES:
            if line.startswith(prefix) and label not in block:
                block[label] = line[len(prefix):]
                break
        else:
            raise ReportShapeError(f"not a block line: {line!r}")
    if list(block) != expected_labels(block):
        raise ReportShapeError(f"block lines out of order or missing: {list(block)}")
    return block


def split_report(raw):
    """Takes the bytes of a whole run; gives (record size, required size,
    blocks, failure line or None). Every block is a dict of label -> value."""
    text = raw.decode("latin-1")
    if re.search(r"\r(?!\n)|(?<!\r)\n", text):
        raise ReportShapeError(f"line ends other than CR LF in {text!r}")
    if not text.endswith(CLOSING):
        raise ReportShapeError(f"the run does not end with the prompt and line break: {text[-80:]!r}")
    lines = text[: -len(CLOSING)].split("\r\n")
    if lines.pop() != "":
        raise ReportShapeError("the report's last line has no line end")

    if len(lines) < 4:
        raise ReportShapeError(f"no record size and required size lines: {lines!r}")
    first = re.fullmatch(r"SIZEOF IP_ADAPTER_INFO: (\d+)", lines[0])
    if not first or lines[1] != "":
        raise ReportShapeError(f"no record size line: {lines[:2]!r}")
    required = re.fullmatch(r"Required output buffer length: (\d+)", lines[2])
    if not required or lines[3] != "":
        raise ReportShapeError(f"no required size line: {lines[2:4]!r}")
    rest = lines[4:]

    if len(rest) == 1 and rest[0].startswith("GetAdaptersInfo failed with error: "):
        return int(first.group(1)), int(required.group(1)), [], rest[0]

    blocks, current = [], []
    for line in rest:
        if line == "":
            if not current:
                raise ReportShapeError("an empty block")
            blocks.append(parse_block(current))
            current = []
        else:
            current.append(line)
    if current:
        raise ReportShapeError("the last block has no closing empty line")
    return int(first.group(1)), int(required.group(1)), blocks, None
