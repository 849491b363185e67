"""The .zip that CPack makes for Windows: the program and a short text of its own."""

import glob
import os
import shutil
import tempfile
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import commands  # noqa: E402

BUILD = os.environ["LISTADAPTERS_BUILD"]
EXE = os.environ["LISTADAPTERS_EXE"]


class WindowsZip(unittest.TestCase):
    def test_holds_the_program_and_its_text(self):
        work = tempfile.mkdtemp(prefix="listadapters-zip-")
        try:
            commands.run("cpack", "-G", "ZIP", "-B", work, cwd=BUILD)
            (package,) = glob.glob(os.path.join(work, "*.zip"))
            with zipfile.ZipFile(package) as archive:
                names = sorted(archive.namelist())
                top = names[0].split("/")[0]
                self.assertEqual(names, [f"{top}/README.txt", f"{top}/listadapters.exe"])
                readme = archive.read(f"{top}/README.txt")
                self.assertIn(b"listadapters < nul > adapters.txt\r\n", readme)
                self.assertNotIn(b"@", readme, "a placeholder left in the text")
                self.assertNotRegex(readme, rb"[^\r]\n", "a line end that Notepad would not show")
                with open(EXE, "rb") as built:
                    self.assertEqual(archive.read(f"{top}/listadapters.exe"), built.read())
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
