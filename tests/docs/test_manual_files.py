"""The manual page's FILES name the files the code reads, as the code names
them: the DHCP clients' lease files as the table of lease sources makes
them, and the hardware databases' paths in their order."""
import os
import re
import unittest

SOURCE = os.environ.get("LISTADAPTERS_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))

# How each kind of file name shows the interface's part in the manual page.
NAME_PARTS = {"None": "", "Index": "INDEX", "Interface": "IFACE", "AnythingThenInterface": "*-IFACE"}


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def manual_files():
    """The paths of FILES, in order, with the page's escapes undone."""
    text = read("man/listadapters.1")
    files = text[text.index(".SH FILES"):text.index(".SH", text.index(".SH FILES") + 1)]
    return [path.replace("\\-", "-") for path in re.findall(r"^\.I (/\S+)$", files, re.M)]


def lease_files():
    rows = re.findall(r'\{\.folder = "([^"]*)", \.read = \w+,\s*\.before = "([^"]*)", \.part = NamePart::(\w+), '
                      r'\.after = "([^"]*)"\}', read("platform/linux/leases/LeaseSources.h"))
    return [f"/{folder}/{before}{NAME_PARTS[part]}{after}" for folder, before, part, after in rows]


def standard_paths(path):
    body = re.search(r"StandardPaths\(\)\s*\{\s*return \{(.*?)\};", read(path), re.S).group(1)
    return re.findall(r'"([^"]+)"', body)


class ManualFiles(unittest.TestCase):
    def test_the_lease_files_are_the_lease_sources(self):
        sources = lease_files()
        self.assertEqual(len(sources), read("platform/linux/leases/LeaseSources.h").count(".folder = "))
        self.assertEqual([path for path in manual_files() if path in sources or "lease" in path], sources)

    def test_the_databases_paths_are_the_codes_in_its_order(self):
        for code in ("platform/linux/hardware/PciIdFile.cpp", "platform/linux/hardware/UdevHardwareDatabase.cpp"):
            with self.subTest(code=code):
                paths = standard_paths(code)
                self.assertTrue(paths)
                self.assertEqual([path for path in manual_files() if path in paths], paths)
                self.assertEqual([path for path in manual_files() if os.path.basename(path) ==
                                  os.path.basename(paths[0])], paths, "a path the code does not read")


if __name__ == "__main__":
    unittest.main()
