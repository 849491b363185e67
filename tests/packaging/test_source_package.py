"""The Debian source package (debian/): made from the tracked files as
Debian's own tools make it, built to the .deb of this machine's
architecture with the unit tests run, and neither found wanting by
lintian; the version is written once."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
VERSION = os.environ["LISTADAPTERS_VERSION"]
# The preset's build, whose CPack package the presets' package tests check.
BUILD = os.environ["LISTADAPTERS_BUILD"]


def run(command, **kwargs):
    finished = subprocess.run(command, capture_output=True, text=True, timeout=1800, **kwargs)
    if finished.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {finished.returncode}:\n"
                             f"{finished.stdout[-3000:]}{finished.stderr[-3000:]}")
    return finished


def lintian(path):
    """Lintian's errors and warnings of a package (its informational tags are left out)."""
    finished = subprocess.run(["lintian", "--fail-on", "error,warning", path], capture_output=True, text=True)
    said = [line for line in finished.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    return finished.returncode, said


class SourcePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="listadapters-source-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        tree = os.path.join(cls.work, f"listadapters-{VERSION}")
        # The tracked files as the working tree has them, and nothing built.
        files = run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
        files = files.stdout.split("\0")
        for name in filter(None, files):
            if os.path.isfile(os.path.join(SOURCE, name)):
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE, name), os.path.join(tree, name))
        environment = dict(os.environ, DEB_BUILD_OPTIONS=f"parallel={os.cpu_count()}")
        environment.pop("CI", None)  # a package build is not the project's CI: what it cannot run it skips
        run(["dpkg-buildpackage", "--no-sign", "-S", "-d"], cwd=tree, env=environment)
        run(["dpkg-buildpackage", "--no-sign", "-b"], cwd=tree, env=environment)
        (cls.dsc,) = glob.glob(os.path.join(cls.work, "*.dsc"))
        cls.deb = os.path.join(cls.work, f"listadapters_{VERSION}_"
                               f"{run(['dpkg', '--print-architecture']).stdout.strip()}.deb")

    def test_the_source_package_names_the_projects_version(self):
        with open(self.dsc) as f:
            self.assertIn(f"\nVersion: {VERSION}\n", f.read())

    def test_lintian_finds_no_error_or_warning(self):
        for package in (self.dsc, self.deb):
            with self.subTest(package=os.path.basename(package)):
                status, said = lintian(package)
                self.assertEqual((status, said), (0, []))

    def test_the_deb_holds_the_tool_and_declares_what_it_needs(self):
        control = run(["dpkg-deb", "--field", self.deb, "Depends", "Recommends", "Suggests"]).stdout
        self.assertRegex(control, r"Depends: .*libc6 \(>= [\d.]+\).*libmnl0")
        self.assertIn("Recommends: pci.ids", control)
        self.assertIn("Suggests: udev", control)
        contents = run(["dpkg-deb", "--contents", self.deb]).stdout
        for path in ("./usr/bin/listadapters", "./usr/share/man/man1/listadapters.1.gz",
                     "./usr/share/doc/listadapters/copyright", "./usr/share/doc/listadapters/changelog.gz"):
            self.assertIn(path, contents)

    def test_the_deb_is_cpacks_in_what_it_holds_and_declares(self):
        """The two ways to a .deb (the release's, from the source package, and
        the one each preset's tests check, from CPack) give the same package:
        the same files, fields and preinst."""
        cpack = os.path.join(self.work, "cpack")
        run(["cpack", "-G", "DEB", "-B", cpack], cwd=BUILD)
        (other,) = glob.glob(os.path.join(cpack, "*.deb"))

        def held(deb):
            fields = run(["dpkg-deb", "--field", deb, "Package", "Version", "Architecture", "Section", "Priority",
                          "Depends", "Recommends", "Suggests", "Description"]).stdout
            files = sorted(line.split()[5] for line in run(["dpkg-deb", "--contents", deb]).stdout.splitlines())
            control = os.path.join(self.work, "control-" + os.path.basename(os.path.dirname(deb)))
            run(["dpkg-deb", "--control", deb, control])
            with open(os.path.join(control, "preinst")) as f:
                preinst = f.read()
            return fields, files, preinst

        ours, theirs = held(self.deb), held(other)
        self.assertEqual(ours[:2], theirs[:2])
        # debhelper's placeholder in the source package's preinst has nothing to put there.
        self.assertEqual(*(re.sub(r"\n{3,}", "\n\n", preinst) for preinst in (ours[2], theirs[2])))


if __name__ == "__main__":
    unittest.main(verbosity=2)
