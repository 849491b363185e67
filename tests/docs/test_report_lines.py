"""CONTRIBUTING.md's table of where each line of an adapter's block is
decided: every line the block prints has a row, each row's function is
defined in the file the row names, and the line comes from that function:
the record member the block prints is laid from the view's field that
`ViewOf` fills with it."""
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


PRINTED = r'(?:printf|PrintShown)\("\\t\s*'


def block_lines():
    """The label of every line PrintAdapterBlock prints, with printf or as a
    shown text: "\\tIndex: \\t%d" gives Index."""
    text = read("report/PrintAdapterBlock.cpp")
    return {label.strip() for label in re.findall(PRINTED + r'([A-Za-z][A-Za-z ]*?):', text)}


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


def record_member(label):
    """The record member the block prints on the line with `label`: named on
    its printf, or on the line after (a helper's call) or before (a test)."""
    lines = read("report/PrintAdapterBlock.cpp").splitlines()
    at = next(i for i, line in enumerate(lines) if re.search(PRINTED + re.escape(label) + ":", line))
    for line in (lines[at], lines[at + 1], lines[at - 1]):
        found = re.search(r"adapter\.(\w+)", line)
        if found:
            return found.group(1)
    raise AssertionError(f"no record member printed for {label}")


def view_field(member):
    """The view's field the record member is laid from (None: from none),
    on the member's line or the two after it."""
    lines = read("platform/linux/adapters/RecordLayout.cpp").splitlines()
    at = next(i for i, line in enumerate(lines) if re.search(r"record\." + member + r"\b", line))
    if re.search(r"record\." + member + r" = [^;]*;", lines[at]) and "view." not in lines[at]:
        return None  # set to a constant
    for line in lines[at:at + 3]:
        found = re.search(r"view\.(\w+)", line)
        if found:
            return found.group(1)
    return None


def filled_by(field):
    """The functions ViewOf calls to fill the view's field, or that the join
    called to fill the adapter's list it copies."""
    text = read("platform/linux/adapters/AdapterView.h")
    body = text[text.index("AdapterView ViewOf("):]
    line = re.search(r"view\." + field + r" = (.*);", body).group(1)
    kept = re.fullmatch(r"adapter\.(\w+)", line.strip())
    if kept:
        join = read("platform/linux/adapters/AdapterView.cpp")
        line = re.search(r"adapter\." + kept.group(1) + r" = (.*);", join).group(1)
    return set(re.findall(r"(\w+)\(", line))


class EachLineFromItsFunction(unittest.TestCase):
    def test_the_printed_member_is_laid_from_the_rows_function(self):
        for lines, function, path in table_rows():
            for label in lines:
                with self.subTest(line=label):
                    member = record_member(label)
                    field = view_field(member)
                    if field is None:
                        self.assertTrue(path.endswith("RecordLayout.cpp"), f"{member} is laid from no view field")
                        continue
                    self.assertIn(function, filled_by(field), f"{label}: {member} <- view.{field}")


if __name__ == "__main__":
    unittest.main()
