"""The collection's report parser (listadapters.fleet's module_utils, which
its facts module and contrib/fleet/table use) against the project's own
(tests/support/report.py): the same reports read whole, each block's values
the same under the collection's keys, the same ones refused."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import report  # noqa: E402

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
TOOL = os.environ["LISTADAPTERS"]
sys.path.insert(0, os.path.join(SOURCE, "contrib", "fleet", "collections", "ansible_collections", "listadapters",
                                "fleet", "plugins", "module_utils"))
import listadapters_report  # noqa: E402

# The project's label of each of the collection's keys.
LABEL_OF_KEY = {key: label for key, (label, _) in zip(
    [key for key, _ in listadapters_report.BLOCK_LINES], report.BLOCK_LINES) if key is not None}


def block(name, description=b"bridge", dhcp=None, wins=None):
    lines = [b"\tComboIndex: \t0", b"\tAdapter Name: \t" + name, b"\tAdapter Desc: \t" + description,
             b"\tAdapter Addr: \t02-00-00-00-00-01", b"\tIndex: \t7", b"\tType: \tEthernet",
             b"\tIP Address: \t192.0.2.7", b"\tIP Mask: \t255.255.255.0", b"\tGateway: \t192.0.2.1", b"\t***",
             b"\tDHCP Enabled: " + (b"Yes" if dhcp else b"No")]
    if dhcp:
        lines.append(b"\t  DHCP Server: \t" + dhcp)
    lines.append(b"\tHave Wins: " + (b"Yes" if wins else b"No"))
    if wins:
        lines += [b"\t  Primary Wins Server:    " + wins[0], b"\t  Secondary Wins Server:    " + wins[1]]
    return b"".join(line + b"\r\n" for line in lines) + b"\r\n"


def whole(*blocks, required=None):
    size = required if required is not None else 640 * len(blocks)
    return (b"SIZEOF IP_ADAPTER_INFO: 640\r\n\r\nRequired output buffer length: %d\r\n\r\n" % size
            + b"".join(blocks) + b"Press any key to exit...\r\n")


def machine_report():
    with open(os.devnull, "rb") as no_input:
        return subprocess.run([TOOL], stdin=no_input, capture_output=True, check=True, timeout=60).stdout


class HeldToTheProjectsParser(unittest.TestCase):
    def reports(self):
        two = whole(block(b"eth0", dhcp=b"192.0.2.1"), block(b"eth1", wins=(b"192.0.2.53", b"0.0.0.0")))
        return {
            "this machine's": machine_report(),
            "DHCP and WINS": two,
            "names not UTF-8 and UTF-8": whole(block(b"caf\xe9", b"r\xc3\xa9seau \xff")),
            "a formula for a description": whole(block(b"svc0", b'=HYPERLINK("x")')),
            "the query failed": b"SIZEOF IP_ADAPTER_INFO: 640\r\n\r\nRequired output buffer length: 0\r\n\r\n"
                                b"GetAdaptersInfo failed with error: 232\r\nPress any key to exit...\r\n",
            "no adapter": whole(),
            "cut in half": two[: len(two) // 2],
            "line ends LF": two.replace(b"\r\n", b"\n"),
            "no prompt": two[: -len(b"Press any key to exit...\r\n")],
            "lines out of order": two.replace(b"\tIndex: \t7\r\n\tType: \tEthernet", b"\tType: \tEthernet\r\n\tIndex: \t7"),
            "a line of no block": two.replace(b"\t***\r\n", b"\t***\r\n\tLease Obtained: never\r\n", 1),
            "a DHCP server where DHCP is off": whole(block(b"eth0")).replace(
                b"Enabled: No\r\n", b"Enabled: No\r\n\t  DHCP Server: \t192.0.2.1\r\n"),
            "an empty block": two.replace(b"\r\n\r\n\tComboIndex", b"\r\n\r\n\r\n\tComboIndex", 1),
            "no size lines": b"Press any key to exit...\r\n",
        }

    def test_the_same_reports_read_the_same(self):
        for case, raw in self.reports().items():
            with self.subTest(case=case):
                try:
                    record, required, blocks, failure = report.split_report(raw)
                except report.ReportShapeError:
                    with self.assertRaises(listadapters_report.ReportShapeError):
                        listadapters_report.parse(raw)
                    continue
                read = listadapters_report.parse(raw)
                self.assertEqual((read["record_size"], read["required_size"]), (record, required))
                self.assertEqual(read["failure"], None if failure is None else failure.encode("latin-1"))
                self.assertEqual([{LABEL_OF_KEY[key]: value.decode("latin-1") for key, value in adapter.items()}
                                  for adapter in read["adapters"]],
                                 [{label: value for label, value in b.items() if label != "***"} for b in blocks])

    def test_text_is_utf8_with_other_bytes_as_hex(self):
        for raw, shown in [(b"eth0", "eth0"), (b"r\xc3\xa9seau", "r\u00e9seau"), (b"caf\xe9", "caf\\xe9"),
                           (b"\xff\xfe", "\\xff\\xfe"), (b"\xe2\x82", "\\xe2\\x82")]:
            with self.subTest(raw=raw):
                self.assertEqual(listadapters_report.text(raw), shown)
                shown.encode("utf-8")


if __name__ == "__main__":
    unittest.main(verbosity=2)
