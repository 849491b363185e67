"""The native program on a desktop's network: the real NetworkManager, with its
own DHCP client (its default) and with dhclient, takes leases from dnsmasq
over veth pairs between two namespaces of the test's own.

NetworkManager runs in a network namespace, a private mount namespace (tmpfs
over /run, /etc/NetworkManager and /var/lib/NetworkManager, a file of the
test's own over /etc/resolv.conf) and a private UTS namespace, with a system
bus and udev of its own there, so the machine's name resolution, host name
and devices are never touched.
- nm0: the server sends two WINS servers (option 44, which the internal
  client does not ask for);
- nm1: the server sends none."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.program import PROGRAM  # noqa: E402


CONFIG = """[main]
plugins=keyfile
dhcp={client}
dns=none
rc-manager=unmanaged
hostname-mode=none

[device-nm]
match-device=interface-name:nm0;interface-name:nm1
managed=1

[logging]
level=INFO
"""

CONNECTION = """[connection]
id={name}
uuid={uuid}
type=ethernet
interface-name={name}

[ipv4]
method=auto

[ipv6]
method=ignore
"""

START = """set -e
work={work}
target=$(readlink -f /etc/resolv.conf)
mount -t tmpfs tmpfs /run
mkdir -p /etc/NetworkManager /var/lib/NetworkManager
mount -t tmpfs tmpfs /etc/NetworkManager
mount -t tmpfs tmpfs /var/lib/NetworkManager
mkdir -p "$(dirname "$target")"
[ -e "$target" ] || touch "$target"
mount --bind "$work/resolv.conf" "$target"
hostname listadapters-nm-test
mkdir -p /run/dbus /run/udev /etc/NetworkManager/system-connections
dbus-daemon --system --fork --nopidfile
/lib/systemd/systemd-udevd --daemon
udevadm trigger --subsystem-match=net --action=add
udevadm settle --timeout=30
cp "$work/NetworkManager.conf" /etc/NetworkManager/NetworkManager.conf
for name in nm0 nm1; do
    install -m 600 "$work/$name.nmconnection" /etc/NetworkManager/system-connections/
done
exec NetworkManager --no-daemon
"""

# The leases dnsmasq hands out, by link: the server, and option 44 or none.
SERVER = {"nm0": "10.77.0.1", "nm1": "10.78.0.1"}
WINS = {"nm0": ("10.77.0.5", "10.77.0.6"), "nm1": None}


class Desktop:
    """NetworkManager with `client` as its DHCP client, leasing nm0 and nm1."""

    def __init__(self, tag, client):
        self.work = tempfile.mkdtemp(prefix="listadapters-nm-")
        self.host = self.server = self.dnsmasq = self.manager = None
        try:
            self.start(tag, client)
        except BaseException:
            self.stop()
            raise

    def start(self, tag, client):
        self.server = namespaces.Namespace(f"{tag}-srv")
        self.host = namespaces.Namespace(f"{tag}-host")
        for n, name in enumerate(("nm0", "nm1")):
            namespaces.run("ip", "link", "add", name, "netns", self.host.name, "type", "veth",
                           "peer", "name", f"srv{n}", "netns", self.server.name)
            self.server.ip("link", "set", f"srv{n}", "up")
            self.server.ip("addr", "add", f"{SERVER[name]}/24", "dev", f"srv{n}")
        self.dnsmasq = subprocess.Popen(
            ["ip", "netns", "exec", self.server.name, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
             "--port=0", "--bind-interfaces", "--interface=srv0", "--interface=srv1", "--user=root",
             "--dhcp-range=set:wins,10.77.0.50,10.77.0.60,10m", "--dhcp-range=10.78.0.50,10.78.0.60,10m",
             "--dhcp-option-force=tag:wins,44,10.77.0.5,10.77.0.6",
             f"--dhcp-leasefile={self.work}/dnsmasq.leases", f"--pid-file={self.work}/dnsmasq.pid",
             f"--log-facility={self.work}/dnsmasq.log"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        files = {"NetworkManager.conf": CONFIG.format(client=client), "resolv.conf": "nameserver 127.0.0.1\n",
                 "start": START.format(work=self.work)}
        for n, name in enumerate(("nm0", "nm1")):
            files[f"{name}.nmconnection"] = CONNECTION.format(name=name,
                                                               uuid=f"0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4{n}")
        for name, text in files.items():
            with open(os.path.join(self.work, name), "w") as f:
                f.write(text)
        self.log = open(os.path.join(self.work, "NetworkManager.log"), "w")
        self.manager = subprocess.Popen(
            ["ip", "netns", "exec", self.host.name, "unshare", "--mount", "--uts", "--propagation", "private",
             "sh", os.path.join(self.work, "start")],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 90
        while not all(self.leased(name) for name in ("nm0", "nm1")):
            if self.manager.poll() is not None or time.monotonic() > deadline:
                with open(os.path.join(self.work, "NetworkManager.log")) as f:
                    raise AssertionError(f"NetworkManager leased no address on both links:\n{f.read()[-3000:]}")
            time.sleep(0.2)

    def leased(self, name):
        addresses = self.host.ip_json("-4", "addr", "show", "dev", name)
        return any(a.get("dynamic") or a.get("valid_life_time", 0) < namespaces.INFINITE_LIFETIME
                   for entry in addresses for a in entry.get("addr_info", []))

    def inside(self, command, **kwargs):
        """Runs a command in NetworkManager's namespaces, under its root (a
        chroot's, where the tests run in one) and in its folder."""
        return subprocess.run(["nsenter", f"--target={self.manager.pid}", "--mount", "--uts", "--net", "--root",
                               "--wd", *command],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60, **kwargs)

    def processes(self):
        """Every process in NetworkManager's mount namespace: it, its bus,
        udev and any DHCP client it started."""
        own = os.readlink(f"/proc/{self.manager.pid}/ns/mnt")
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.readlink(f"/proc/{entry}/ns/mnt") == own:
                        found.append(int(entry))
                except OSError:
                    pass
        return found

    def stop(self):
        if self.manager is not None and self.manager.poll() is None:
            left = self.processes()
            self.manager.send_signal(signal.SIGTERM)
            try:
                self.manager.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.manager.wait()
        if self.dnsmasq is not None:
            self.dnsmasq.kill()
            self.dnsmasq.wait()
        for namespace in (self.host, self.server):
            if namespace is not None:
                namespace.delete()
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)


class NetworkManagerLeases:
    """Both links' blocks, from the report of a run inside NetworkManager's
    namespaces, as root and as an ordinary user."""

    CLIENT = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(f"lnm{cls.CLIENT[0]}{os.getpid()}", cls.CLIENT)
        cls.addClassCleanup(cls.desktop.stop)

    def run_tool(self, *as_user):
        finished = self.desktop.inside([*as_user, PROGRAM])
        self.assertEqual(finished.returncode, 0, finished.stderr)
        return finished.stdout, {b["Adapter Name"]: b for b in report.split_report(finished.stdout)[2]}

    def check_blocks(self, raw, blocks):
        for name in ("nm0", "nm1"):
            with self.subTest(link=name):
                block = blocks[name]
                self.assertEqual(block["DHCP Enabled"], "Yes")
                self.assertEqual(block["DHCP Server"], SERVER[name])
                if WINS[name]:
                    start = raw.index(b"\tAdapter Name: \t" + name.encode() + b"\r\n")
                    lines = (b"\tHave Wins: Yes\r\n"
                             b"\t  Primary Wins Server:    " + WINS[name][0].encode() + b"\r\n"
                             b"\t  Secondary Wins Server:    " + WINS[name][1].encode() + b"\r\n\r\n")
                    self.assertIn(lines, raw[start:raw.index(b"\r\n\r\n", start) + 4])
                else:
                    self.assertEqual(block["Have Wins"], "No")

    def test_the_server_and_wins_servers_as_root(self):
        self.check_blocks(*self.run_tool())

    def test_an_ordinary_user_sees_the_same(self):
        as_user = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        program = PROGRAM
        if subprocess.run([*as_user, "test", "-x", PROGRAM]).returncode != 0:
            # A build tree under root's own folder (as in a fresh system's
            # /root) is closed to other users: a copy of the program is not.
            if os.environ.get("LISTADAPTERS_EMULATED"):
                self.skipTest("the emulator's build tree and sysroot are closed to other users here")
            folder = tempfile.mkdtemp(prefix="listadapters-user-")
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
            os.chmod(folder, 0o755)
            program = os.path.join(folder, "listadapters")
            shutil.copy2(PROGRAM, program)
        finished = self.desktop.inside([*as_user, program])
        self.assertEqual(finished.returncode, 0, finished.stderr)
        raw = finished.stdout
        self.check_blocks(raw, {b["Adapter Name"]: b for b in report.split_report(raw)[2]})
        self.assertEqual(raw, self.run_tool()[0])

    def test_the_machine_keeps_its_name_and_resolver(self):
        self.assertNotEqual(subprocess.run(["hostname"], capture_output=True, text=True).stdout.strip(),
                            "listadapters-nm-test")
        with open("/etc/resolv.conf") as f:
            self.assertNotIn("127.0.0.1", f.read())


@namespaces.require_root
class InternalClient(NetworkManagerLeases, unittest.TestCase):
    """NetworkManager's own DHCP client keeps only the address in its lease
    file; what it got is in NetworkManager's device state."""

    CLIENT = "internal"

    def test_its_lease_file_names_no_server(self):
        listing = self.desktop.inside(["sh", "-c", "cat /var/lib/NetworkManager/internal-*-nm0.lease"], text=True)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertNotIn(SERVER["nm0"], listing.stdout)


@namespaces.require_root
class DhclientClient(NetworkManagerLeases, unittest.TestCase):
    """NetworkManager running dhclient, whose lease file is read as every
    dhclient's."""

    CLIENT = "dhclient"


if __name__ == "__main__":
    unittest.main(verbosity=2)
