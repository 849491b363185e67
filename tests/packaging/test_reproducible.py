"""The same commit, cloned into two folders and built a little apart, gives
bit-identical programs and packages: the Linux tool and its .deb, the .deb
of every other architecture, the Windows program and its .zip."""

import filecmp
import glob
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import commands  # noqa: E402

SOURCE = os.environ["LISTADAPTERS_SOURCE"]

# The package CPack makes of each preset, and what to compare.
BUILDS = {
    "linux": ("DEB", ["listadapters", "packages/*.deb"]),
    "linux-i386": ("DEB", ["packages/*.deb"]),
    "linux-arm64": ("DEB", ["packages/*.deb"]),
    "linux-armhf": ("DEB", ["packages/*.deb"]),
    "linux-armel": ("DEB", ["packages/*.deb"]),
    "linux-ppc64el": ("DEB", ["packages/*.deb"]),
    "linux-riscv64": ("DEB", ["packages/*.deb"]),
    "linux-s390x": ("DEB", ["packages/*.deb"]),
    "windows": ("ZIP", ["listadapters.exe", "packages/*.zip"]),
}


def build(folder):
    """The programs and packages alone, as a packager builds them."""
    commands.run("git", "clone", "--quiet", SOURCE, folder)
    # The cross builds' libraries, which scripts/make-sysroot unpacked beside the source.
    os.makedirs(os.path.join(folder, "build"))
    os.symlink(os.path.join(SOURCE, "build", "sysroot"), os.path.join(folder, "build", "sysroot"))
    for preset, (generator, _) in BUILDS.items():
        commands.run("cmake", "--preset", preset, "-DLISTADAPTERS_TESTS=OFF", cwd=folder)
        commands.run("cmake", "--build", "--preset", preset, cwd=folder)
        commands.run("cpack", "-G", generator, cwd=os.path.join(folder, "build", preset))


class ReproducibleBuild(unittest.TestCase):
    def test_two_folders_give_the_same_bytes(self):
        work = tempfile.mkdtemp(prefix="listadapters-reproducible-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        first, second = os.path.join(work, "first"), os.path.join(work, "second-clone")
        build(first)
        time.sleep(2)  # another second on every clock
        build(second)
        for preset, (_, artifacts) in BUILDS.items():
            for pattern in artifacts:
                with self.subTest(artifact=f"{preset}/{pattern}"):
                    (a,) = glob.glob(os.path.join(first, "build", preset, pattern))
                    (b,) = glob.glob(os.path.join(second, "build", preset, pattern))
                    self.assertTrue(filecmp.cmp(a, b, shallow=False), f"{a} and {b} differ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
