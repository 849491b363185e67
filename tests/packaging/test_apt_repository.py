"""The apt repository a release writes (scripts/make-apt-repository), as a
user meets it: served over HTTP on loopback to a fresh minimal Debian root
(debootstrap, of this machine's release), its key and line added there, `apt install listadapters`
brings the tool, and a newer version put in the same repository comes in
with `apt upgrade`. The repository is signed with a throwaway key the test
makes; no private key is kept anywhere. Needs root, debootstrap and
Debian's mirror (for the root and the package's dependencies)."""

import functools
import glob
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import fresh_root, report  # noqa: E402

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
BUILD = os.environ["LISTADAPTERS_BUILD"]


SUITE = os.environ.get("LISTADAPTERS_FRESH_SUITE") or fresh_root.host_release()
KEYRING = "/usr/share/keyrings/listadapters-archive-keyring.gpg"
NEEDS = ("debootstrap", "apt-ftparchive", "gpg")


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def newer_version(package, folder):
    """The same package under a newer version: VERSION+upgrade1."""
    unpacked = os.path.join(folder, "unpacked")
    run("dpkg-deb", "-R", package, unpacked)
    control = os.path.join(unpacked, "DEBIAN", "control")
    with open(control) as f:
        lines = f.read().splitlines()
    field = {line.split(": ", 1)[0]: line.split(": ", 1)[1] for line in lines if ": " in line}
    version, architecture = field["Version"], field["Architecture"]
    with open(control, "w") as f:
        f.write("\n".join(f"Version: {version}+upgrade1" if line.startswith("Version: ") else line
                          for line in lines) + "\n")
    # Named as Debian names packages: apt-ftparchive takes an architecture's by their names.
    built = os.path.join(folder, f"listadapters_{version}+upgrade1_{architecture}.deb")
    run("dpkg-deb", "--root-owner-group", "-b", unpacked, built)
    shutil.rmtree(unpacked)
    return version, built


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@unittest.skipUnless(os.geteuid() == 0 or os.environ.get("CI"), "needs root: debootstrap, chroot and mounts")
class AptRepository(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in NEEDS if shutil.which(tool) is None]
        if missing:
            raise unittest.SkipTest(f"missing: {' '.join(missing)}") if not os.environ.get("CI") else \
                AssertionError(f"missing in CI: {' '.join(missing)}")
        cls.work = tempfile.mkdtemp(prefix="listadapters-apt-", dir="/var/tmp")
        cls.addClassCleanup(fresh_root.remove_unless_mounted, cls.work)
        cls.repository = os.path.join(cls.work, "repository")
        cls.pool = os.path.join(cls.repository, "pool", "main", "l", "listadapters")
        os.makedirs(cls.pool)
        # The package CPack makes of this build.
        run("cpack", "-G", "DEB", "-B", os.path.join(cls.work, "cpack"), cwd=BUILD)
        (cls.package,) = glob.glob(os.path.join(cls.work, "cpack", "*.deb"))
        shutil.copy(cls.package, cls.pool)

        # A throwaway signing key, in a keyring of the test's own.
        cls.gnupg = os.path.join(cls.work, "gnupg")
        os.makedirs(cls.gnupg, mode=0o700)
        cls.environment = dict(os.environ, GNUPGHOME=cls.gnupg)
        run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "listadapters test <test@listadapters.invalid>",
            "ed25519", "sign", "1d", env=cls.environment)
        cls.publish()

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=cls.repository))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        cls.addClassCleanup(server.server_close)
        cls.addClassCleanup(server.shutdown)
        cls.address = f"http://127.0.0.1:{server.server_address[1]}"

        cls.root = os.path.join(cls.work, "root")
        cls.addClassCleanup(fresh_root.undo, cls.root)
        fresh_root.create(cls.root, SUITE)
        # The key fetched and the line written as the README gives them, with
        # nothing but what a minimal system has.
        subprocess.run(["chroot", cls.root, "/usr/lib/apt/apt-helper", "download-file",
                        f"{cls.address}/listadapters-archive-keyring.gpg", KEYRING],
                       check=True, capture_output=True, timeout=120)
        with open(os.path.join(cls.root, "etc", "apt", "sources.list.d", "listadapters.list"), "w") as f:
            f.write(f"deb [signed-by={KEYRING}] {cls.address} stable main\n")

    @classmethod
    def publish(cls):
        run(os.path.join(SOURCE, "scripts", "make-apt-repository"), cls.repository, "test@listadapters.invalid",
            env=cls.environment)

    def inside(self, command, raw=False):
        """The command's run in the fresh root; its output as text, or as
        bytes where `raw` (the report's CR LF kept)."""
        finished = subprocess.run(["chroot", self.root, "/usr/bin/env", "-i", "HOME=/root", "LANG=C.UTF-8",
                                   "DEBIAN_FRONTEND=noninteractive", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                   "sh", "-c", command], capture_output=True, timeout=600,
                                  stdin=subprocess.DEVNULL)
        if not raw:
            finished.stdout = finished.stdout.decode(errors="replace")
            finished.stderr = finished.stderr.decode(errors="replace")
        return finished

    def installed_version(self):
        return self.inside("dpkg-query -W -f='${Version}' listadapters").stdout

    def test_install_then_upgrade(self):
        finished = self.inside("apt-get update -q && apt-get install -y -q listadapters")
        self.assertEqual(finished.returncode, 0, finished.stdout[-2000:] + finished.stderr[-2000:])
        ran = self.inside("listadapters < /dev/null", raw=True)
        self.assertEqual((ran.returncode, ran.stderr), (0, b""))
        self.assertIsNone(report.split_report(ran.stdout)[3])
        version, newer = newer_version(self.package, self.work)
        self.assertEqual(self.installed_version(), version)

        shutil.copy(newer, self.pool)
        self.publish()
        finished = self.inside("apt-get update -q && apt-get upgrade -y -q")
        self.assertEqual(finished.returncode, 0, finished.stdout[-2000:] + finished.stderr[-2000:])
        self.assertEqual(self.installed_version(), f"{version}+upgrade1",
                         finished.stdout[-1500:] + self.inside("apt-cache policy listadapters").stdout)

    def test_a_repository_signed_by_another_key_is_refused(self):
        """apt trusts the repository only by the key its line names."""
        line = f"deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] {self.address} stable main"
        other = self.inside(f"echo '{line}' > /tmp/other.list && apt-get update -q "
                            "-o Dir::Etc::SourceList=/tmp/other.list -o Dir::Etc::SourceParts=/nonexistent")
        self.assertNotEqual(other.returncode, 0, other.stdout)
        # apt's words for it: gpgv's NO_PUBKEY (Debian 12), sqv's missing key (Debian 13).
        self.assertRegex(other.stdout + other.stderr, r"NO_PUBKEY|Missing key")


if __name__ == "__main__":
    unittest.main(verbosity=2)
