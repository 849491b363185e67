"""The .zip that CPack makes for Windows: the program and the README."""

import glob
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

BUILD = os.environ["LISTADAPTERS_BUILD"]
EXE = os.environ["LISTADAPTERS_EXE"]


class WindowsZip(unittest.TestCase):
    def test_holds_the_program_and_the_readme(self):
        work = tempfile.mkdtemp(prefix="listadapters-zip-")
        try:
            subprocess.run(["cpack", "-G", "ZIP", "-B", work], cwd=BUILD, check=True, capture_output=True)
            (package,) = glob.glob(os.path.join(work, "*.zip"))
            with zipfile.ZipFile(package) as archive:
                names = sorted(archive.namelist())
                top = names[0].split("/")[0]
                self.assertEqual(names, [f"{top}/README.md", f"{top}/listadapters.exe"])
                with open(EXE, "rb") as built:
                    self.assertEqual(archive.read(f"{top}/listadapters.exe"), built.read())
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
