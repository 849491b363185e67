"""The static program (listadapters-static, platform/linux/CMakeLists.txt):
no dynamic loader and no library it needs, and in an empty root (a folder
holding it alone, entered with chroot) it prints the report the package's
program prints in the same namespace, on odd links of many kinds. A
foreign architecture's runs there under its static qemu-user, put beside
it (as binfmt_misc would give it); armel's on a Pi Zero's processor
(ARM1176, ARMv6), which Raspberry Pi OS runs on."""

import gzip
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces  # noqa: E402
from support.program import PROGRAM, run_without_input  # noqa: E402

STATIC = os.environ.get("LISTADAPTERS_STATIC", "")
ARCHIVE = os.environ.get("LISTADAPTERS_STATIC_ARCHIVE", "")
EMULATOR = os.environ.get("LISTADAPTERS_EMULATOR", "").split()
ARCH = os.environ.get("LISTADAPTERS_ARCH", "")
# The processor a foreign program is run on, where it is not qemu's default.
CPU_OF = {"armel": "arm1176"}


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args, STATIC], capture_output=True, text=True, check=True).stdout


@namespaces.require_root
class StaticProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not STATIC:
            reason = "no static program: scripts/libmnl-source unpacks the libmnl source it is built from"
            if os.environ.get("CI"):
                raise AssertionError(reason)
            raise unittest.SkipTest(reason)
        cls.topology = namespaces.for_class(cls, f"lst{os.getpid()}", namespaces.Topology)
        cls.root = tempfile.mkdtemp(prefix="listadapters-empty-root-")
        cls.addClassCleanup(shutil.rmtree, cls.root)
        shutil.copy(STATIC, os.path.join(cls.root, "listadapters"))
        cls.command = ["chroot", cls.root]
        if EMULATOR:
            name = EMULATOR[0] if EMULATOR[0].endswith("-static") else EMULATOR[0] + "-static"
            emulator = shutil.which(name)
            if emulator is None:
                raise AssertionError(f"no {name} (package qemu-user-static)")
            shutil.copy(emulator, os.path.join(cls.root, "qemu"))
            cls.command += ["/qemu", *(["-cpu", CPU_OF[ARCH]] if ARCH in CPU_OF else [])]
        cls.command.append("/listadapters")

    def test_it_needs_no_loader_and_no_library(self):
        self.assertNotIn("INTERP", readelf("--program-headers"))
        self.assertNotIn("(NEEDED)", readelf("--dynamic"))

    def test_in_an_empty_root_it_prints_the_packages_report(self):
        expected = run_without_input(self.topology.host)
        self.assertEqual(expected.returncode, 0, expected.stderr)
        got = run_without_input(self.topology.host, self.command)
        self.assertEqual((got.returncode, got.stderr.decode()), (0, ""))
        self.assertEqual(got.stdout.decode(), expected.stdout.decode())
        self.assertIn("vxlan0", got.stdout.decode())


    def test_its_archive_holds_it_stripped_its_manual_page_and_license(self):
        """packages/listadapters-VERSION-linux-ARCH.tar.gz: one folder of that
        name, root's, every entry of one time (the packages' epoch), the
        gzip header naming no file or time of its own."""
        top = os.path.basename(ARCHIVE)[:-len(".tar.gz")]
        with tarfile.open(ARCHIVE) as tar:
            members = tar.getmembers()
            self.assertEqual([m.name for m in members],
                             [top, f"{top}/LICENSE", f"{top}/listadapters", f"{top}/listadapters.1"])
            self.assertEqual({(m.uid, m.gid, m.uname, m.gname) for m in members}, {(0, 0, "root", "root")})
            self.assertEqual(len({m.mtime for m in members}), 1)
            self.assertEqual([oct(m.mode) for m in members], ["0o755", "0o644", "0o755", "0o644"])
            program = tar.extractfile(f"{top}/listadapters").read()
        with open(ARCHIVE, "rb") as f:
            header = f.read(10)
        self.assertEqual(int.from_bytes(header[4:8], "little"), members[0].mtime)
        self.assertEqual(header[3] & 0x08, 0, "the gzip header names a file")
        unpacked = os.path.join(self.root, "unpacked")
        with open(unpacked, "wb") as f:
            f.write(program)
        sections = subprocess.run(["readelf", "-S", "-W", unpacked], capture_output=True, text=True).stdout
        self.assertNotIn(".symtab", sections, "the program is not stripped")
        self.assertNotIn(".debug_info", sections)


if __name__ == "__main__":
    unittest.main(verbosity=2)
