"""CONTRIBUTING.md's table of where each line of an adapter's block is
decided: its rows are the rows of the program's own test of that
(tests/platform/linux/adapters/ReportLineHomesTest.cpp, which holds each
line to its function's output and every printed line to a row), and each
row's function is defined in the file the row names."""
import os
import re
import subprocess
import unittest

SOURCE = os.environ.get("LISTADAPTERS_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
PLATFORM_TESTS = os.environ.get("LISTADAPTERS_PLATFORM_TESTS", "")


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def table_rows():
    """(lines, function, file) of each row of the table."""
    text = read("CONTRIBUTING.md")
    start = text.index("Where each line of an adapter's block is decided")
    rows = []
    for line in text[start:].splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 3 and cells[1].startswith("`"):
            rows.append(([name.strip() for name in cells[0].split(",")], cells[1].strip("`"), cells[2].strip("`")))
        elif rows and not line.startswith("|"):
            break
    return rows


def tested_rows():
    """The rows of the program's test, by its cases' names: FUNCTION_LINE_LINE,
    each line's label without its blanks."""
    listed = subprocess.run([PLATFORM_TESTS, "--gtest_list_tests", "--gtest_filter=Homes/*"],
                            capture_output=True, text=True, check=True).stdout
    return {line.split()[0].split("/")[-1] for line in listed.splitlines() if line.startswith("  ")}


class ReportLineTable(unittest.TestCase):
    def test_the_rows_are_the_tested_rows(self):
        if not PLATFORM_TESTS:
            self.skipTest("LISTADAPTERS_PLATFORM_TESTS names no linux_platform_tests")
        named = {"_".join([function] + [line.replace(" ", "") for line in lines])
                 for lines, function, _ in table_rows()}
        self.assertEqual(named, tested_rows())

    def test_each_function_is_defined_in_its_file(self):
        rows = table_rows()
        self.assertTrue(rows)
        for lines, function, path in rows:
            with self.subTest(line=lines[0], function=function):
                # A definition: the name after its return type, its body following the parameters.
                definition = re.compile(r"^[\w:<>, ]*\b" + re.escape(function) + r"\([^;]*?\)\s*\{", re.M | re.S)
                self.assertIsNotNone(definition.search(read(path)), f"{function} is not defined in {path}")


if __name__ == "__main__":
    unittest.main()
