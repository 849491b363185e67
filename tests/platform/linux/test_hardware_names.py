"""The native program's descriptions of real hardware: the names lspci and
lsusb give for the machine's own cards, from the PCI ID file and udev's
hardware database, each hidden in turn."""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.program import PROGRAM  # noqa: E402


def read_hex(path):
    """A sysfs id ("0x1af4\n") as pci.ids writes it: "1af4"."""
    with open(path) as f:
        return f"{int(f.read(), 16):04x}"


def pci_devices_of_interfaces():
    """Each of this machine's interfaces backed by a PCI device (also behind
    virtio), with that device's address: {interface: "0000:00:03.0"}. An
    interface of a USB device is the USB device's, not its controller's."""
    found = {}
    for name in sorted(os.listdir("/sys/class/net")):
        device = os.path.realpath(f"/sys/class/net/{name}/device")
        while device.startswith("/sys/devices/"):
            bus = os.path.basename(os.path.realpath(os.path.join(device, "subsystem")))
            if bus == "pci":
                found[name] = os.path.basename(device)
            if bus in ("pci", "usb"):
                break
            device = os.path.dirname(device)
    return found


# Where the two hardware databases live.
PCI_ID_FOLDERS = ("/usr/share/misc", "/usr/share/hwdata")
UDEV_DATABASE_FOLDERS = ("/usr/lib/udev", "/etc/udev", "/etc/systemd/hwdb", "/usr/lib/systemd/hwdb")
# In the order udev's tools look in them (the program's too).
UDEV_DATABASE_FOLDERS_IN_ORDER = ("/etc/systemd/hwdb", "/etc/udev", "/usr/lib/systemd/hwdb", "/lib/systemd/hwdb",
                                  "/usr/lib/udev", "/lib/udev")


class HardwareDescriptions(unittest.TestCase):
    """The machine's own network cards, read where they are (nothing is sent):
    the description is the hardware's name as lspci gives it, and the
    driver's name where no database is installed."""

    @classmethod
    def setUpClass(cls):
        cls.devices = pci_devices_of_interfaces()
        if not cls.devices:
            reason = "this machine has no interface on a PCI device"
            if os.environ.get("CI"):
                raise AssertionError(f"{reason}, and CI runs on one that has")
            raise unittest.SkipTest(reason)

    def descriptions(self, command):
        finished = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assertEqual(finished.stderr, b"", "a missing database must be silent")
        return {b["Adapter Name"]: b["Adapter Desc"] for b in report.split_report(finished.stdout)[2]}

    def lspci_names(self, setup=""):
        """What lspci names each card, after the shell commands `setup` in a
        mount namespace of its own (root only) where they are given."""
        names = {}
        for interface, slot in self.devices.items():
            command = ["lspci", "-mm", "-s", slot]
            if setup:
                command = ["unshare", "--mount", "sh", "-c", f"{setup}; exec lspci -mm -s {slot}"]
            fields = shlex.split(namespaces.run(*command).stdout)
            names[interface] = f"{fields[2]} {fields[3]}"[:131]
        return names

    @staticmethod
    def hiding(folders):
        return "; ".join(f"[ ! -e {folder} ] || mount -t tmpfs tmpfs {folder}" for folder in folders)

    def descriptions_with(self, setup):
        """The descriptions after the shell commands `setup`, in a mount
        namespace of their own."""
        return self.descriptions(["unshare", "--mount", "sh", "-c", f"{setup}; exec {PROGRAM}"])

    def descriptions_hiding(self, folders):
        """The descriptions with `folders` hidden under empty mounts."""
        return self.descriptions_with(self.hiding(folders))

    def pci_ids_changed(self, change):
        """A copy of the PCI ID file with each card's device line passed
        through `change` (the line in, its replacement out), and the shell
        commands that put it in place of the real one."""
        source = next((f"{folder}/pci.ids" for folder in PCI_ID_FOLDERS if os.path.exists(f"{folder}/pci.ids")), None)
        if source is None:
            self.fail("no PCI ID file installed, and the test packages install one")
        with open(source, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        vendor = None
        for n, line in enumerate(lines):
            if line[:4] and not line.startswith(("\t", "#")):
                vendor = line[:4]
            for slot in self.devices.values():
                ids = (read_hex(f"/sys/bus/pci/devices/{slot}/vendor"), read_hex(f"/sys/bus/pci/devices/{slot}/device"))
                if vendor == ids[0] and line.startswith(f"\t{ids[1]}  "):
                    lines[n] = change(line)
        work = tempfile.mkdtemp(prefix="listadapters-pciids-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        copy = os.path.join(work, "pci.ids")
        with open(copy, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(lines))
        return f"mount --bind {copy} {os.path.realpath(source)}"

    def test_the_description_is_what_lspci_names(self):
        shown = self.descriptions([PROGRAM])
        for interface, name in self.lspci_names().items():
            with self.subTest(interface=interface):
                self.assertEqual(shown[interface], name)

    def test_either_database_alone_gives_the_same_names(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: it hides the databases in a mount namespace")
        for database, hidden in (("udev's hardware database", UDEV_DATABASE_FOLDERS),
                                 ("the PCI ID file", PCI_ID_FOLDERS)):
            names = self.lspci_names(self.hiding(hidden))
            shown = self.descriptions_hiding(hidden)
            for interface, name in names.items():
                with self.subTest(alone=database, interface=interface):
                    self.assertEqual(shown[interface], name)

    def test_the_pci_id_file_speaks_first_as_for_lspci(self):
        """The card renamed in the PCI ID file: both show the new name, though
        udev's database still has the old one."""
        if os.geteuid() != 0:
            self.skipTest("needs root: it mounts over the PCI ID file in a mount namespace")
        setup = self.pci_ids_changed(lambda line: line[:7] + "Renamed by the test")
        names = self.lspci_names(setup)
        shown = self.descriptions_with(setup)
        for interface, name in names.items():
            with self.subTest(interface=interface):
                self.assertTrue(name.endswith(" Renamed by the test"), name)
                self.assertEqual(shown[interface], name)

    def test_a_device_no_database_names_is_the_vendors_device_by_number(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: it mounts over the PCI ID file in a mount namespace")
        setup = self.pci_ids_changed(lambda line: "# removed by the test") + "; " + self.hiding(UDEV_DATABASE_FOLDERS)
        names = self.lspci_names(setup)
        shown = self.descriptions_with(setup)
        for interface, name in names.items():
            with self.subTest(interface=interface):
                self.assertRegex(name, r" Device [0-9a-f]{4}$")
                self.assertEqual(shown[interface], name)

    def test_without_a_database_the_driver_names_it(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: it hides the databases in a mount namespace")
        if os.environ.get("LISTADAPTERS_EMULATED"):
            self.skipTest("qemu-user does not pass ethtool requests to the kernel: the driver is not known there")
        shown = self.descriptions_hiding(PCI_ID_FOLDERS + UDEV_DATABASE_FOLDERS)
        for interface in self.devices:
            with self.subTest(interface=interface):
                driver = os.path.basename(os.path.realpath(f"/sys/class/net/{interface}/device/driver"))
                self.assertEqual(shown[interface], driver)

    def test_a_damaged_database_is_named_once_and_the_report_is_whole(self):
        """Each database in turn, damaged as a new user may find it, the other
        hidden: the run names the file once and falls back as without it."""
        if os.geteuid() != 0:
            self.skipTest("needs root: it mounts over the databases in a mount namespace")
        pci_ids = first_existing(f"{folder}/pci.ids" for folder in PCI_ID_FOLDERS)
        hwdb = first_existing(f"{folder}/hwdb.bin" for folder in UDEV_DATABASE_FOLDERS_IN_ORDER)
        if pci_ids is None or hwdb is None:
            self.fail("both databases are installed by the test packages")
        # Without either database: what the damaged one must fall back to,
        # and what standard error says then (under an emulator, that the
        # driver cannot be asked).
        hide_both = self.hiding(PCI_ID_FOLDERS + UDEV_DATABASE_FOLDERS)
        baseline = subprocess.run(["unshare", "--mount", "sh", "-c", f"{hide_both}; exec {PROGRAM}"],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(baseline.returncode, 0)
        without_either = {b["Adapter Name"]: b["Adapter Desc"] for b in report.split_report(baseline.stdout)[2]}

        def cut(size):
            return lambda source, copy: (shutil.copyfile(source, copy), os.truncate(copy, size))

        def none(source, copy):
            with open(copy, "wb") as f:
                f.write(b"no database\n" * 1000)

        # what, the file, how its copy is made, the line that names it
        rows = [
            ("udev's database cut to 6,000,000 bytes", hwdb, cut(6_000_000),
             "its header gives another size than the file's"),
            ("udev's database that is none", hwdb, none, "not a hardware database"),
            ("the PCI ID file with a hole to 16 GiB", pci_ids, cut(16 << 30), "larger than any such database"),
            ("the PCI ID file a byte past 64 MiB", pci_ids, cut((64 << 20) + 1), "larger than any such database"),
        ]
        work = tempfile.mkdtemp(prefix="listadapters-damaged-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        for what, database, make, reason in rows:
            with self.subTest(what):
                copy = os.path.join(work, os.path.basename(database))
                make(database, copy)
                other = UDEV_DATABASE_FOLDERS if database == pci_ids else PCI_ID_FOLDERS
                setup = f"{self.hiding(other)}; mount --bind {copy} {os.path.realpath(database)}"
                finished = subprocess.run(["unshare", "--mount", "sh", "-c", f"{setup}; exec {PROGRAM}"],
                                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(finished.returncode, 0)
                told = f"listadapters: read {database}: {reason}"
                lines = finished.stderr.decode().splitlines()
                self.assertEqual(lines.count(told), 1, finished.stderr)
                self.assertEqual(sorted(line for line in lines if line != told),
                                 sorted(baseline.stderr.decode().splitlines()))
                shown = {b["Adapter Name"]: b["Adapter Desc"] for b in report.split_report(finished.stdout)[2]}
                self.assertEqual(shown, without_either)
                os.remove(copy)


def first_existing(paths):
    return next((path for path in paths if os.path.exists(path)), None)


if __name__ == "__main__":
    unittest.main(verbosity=2)
