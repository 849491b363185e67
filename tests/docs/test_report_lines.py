"""CONTRIBUTING.md's table of where each line of an adapter's block is
decided: every line the block prints has a row, and each row's function is
defined in the file the row names."""
import os
import re
import unittest

SOURCE = os.environ.get("LISTADAPTERS_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))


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


def block_lines():
    """The label of every line PrintAdapterBlock prints: "\\tIndex: \\t%d" gives Index."""
    text = read("report/PrintAdapterBlock.cpp")
    return {label.strip() for label in re.findall(r'printf\("\\t\s*([A-Za-z][A-Za-z ]*?):', text)}


class ReportLineTable(unittest.TestCase):
    def test_every_line_of_the_block_has_a_row(self):
        named = {line for lines, _, _ in table_rows() for line in lines}
        self.assertEqual(block_lines() - named, set())
        self.assertEqual(named - block_lines(), set(), "rows for lines the block does not print")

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
