"""The native Linux program against the real kernel, in network namespaces
that the test builds: the report member by member, the failure line, the
DHCP servers from lease files, and the key wait in a real terminal (tmux)."""

import fcntl
import os
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import termios
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, pane, report  # noqa: E402

PROGRAM = os.environ["LISTADAPTERS"]


def run_without_input(namespace, command=None, **kwargs):
    with open(os.devnull, "rb") as no_input:
        return namespace.exec_command(command or [PROGRAM], stdin=no_input, capture_output=True,
                                      timeout=60, **kwargs)


def emulator_version():
    """qemu-user's version ("10.0"), from the emulator in front of the program."""
    emulator = os.environ["LISTADAPTERS_EMULATOR"].split()[0]
    first = subprocess.run([emulator, "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    return ".".join(first.split(" version ")[1].split(".")[:2])


# How qemu-user passes the host's signals on, by its version, as each was
# seen to: the host signal that reaches the program as its SIGABRT, how far
# the host's real-time signals stand above the program's, and the signal the
# emulator dies of when the program dies of SIGABRT. qemu 10.0 keeps the
# host's SIGABRT for its own aborts (and dies of it) and the host's first
# four real-time signals for itself.
QEMU_SIGNALS = {
    "7.2": {"abort": signal.SIGABRT, "real_time_offset": 2},
    "10.0": {"abort": signal.SIGRTMIN + 1, "real_time_offset": 4},
}


def emulated_signal(number):
    """The host signal to send so that the program receives `number`, and
    the status it then ends with, as the host sees it; under an emulator
    whose mapping is not known, None and the reason."""
    if not os.environ.get("LISTADAPTERS_EMULATED") or number < signal.SIGRTMIN and number != signal.SIGABRT:
        return number, -number
    version = emulator_version()
    mapping = QEMU_SIGNALS.get(version)
    if mapping is None:
        return None, f"how qemu-user {version} passes signal {number} on to the program is not known"
    if number == signal.SIGABRT:
        return mapping["abort"], -signal.SIGABRT
    host = number + mapping["real_time_offset"]
    return host, -host


def dhcpcd_lease(your_address, server):
    """A stored DHCP reply: BOOTP header, magic cookie, options 53 and 54."""
    header = bytearray(236)
    header[0] = 2
    header[16:20] = bytes(int(part) for part in your_address.split("."))
    options = bytes([53, 1, 5, 54, 4]) + bytes(int(part) for part in server.split(".")) + bytes([255])
    return bytes(header) + bytes([99, 130, 83, 99]) + options


@namespaces.require_root
class NativeReport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        tag = f"lan{os.getpid()}"
        # Each cleanup is registered as soon as its thing exists: they run
        # also when a later step of the set-up fails.
        cls.topology = namespaces.Topology(tag)
        cls.addClassCleanup(cls.topology.delete)
        cls.host = cls.topology.host
        cls.empty = namespaces.Namespace(f"{tag}-empty")
        cls.addClassCleanup(cls.empty.delete)

    def test_every_member_matches_the_kernel(self):
        finished = run_without_input(self.host)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        record_size, required, blocks, failure = report.split_report(finished.stdout)

        self.assertEqual(record_size, 640)
        self.assertIsNone(failure)
        expected = namespaces.expected_adapters(self.host)
        self.assertEqual([int(b["Index"]) for b in blocks], sorted(expected), "every link but loopback, by index")
        self.assertEqual(required, namespaces.required_size(expected))
        self.assertEqual(expected[self.host.ip_json("link", "show", "mixed0")[0]["ifindex"]]["dhcp"], "Yes",
                         "a static first address and a leased second one")
        for block in blocks:
            adapter = expected[int(block["Index"])]
            with self.subTest(adapter=adapter["name"]):
                self.assertEqual(block["ComboIndex"], "0")
                self.assertEqual(block["Adapter Name"], adapter["name"])
                self.assertEqual(block["Adapter Desc"].encode("latin-1").decode("utf-8"),
                                 adapter["description"] or adapter["name"])
                self.assertEqual(block["Adapter Addr"], adapter["hardware"])
                self.assertEqual(block["Type"], adapter["type"])
                self.assertEqual(block["IP Address"], adapter["address"])
                self.assertEqual(block["IP Mask"], adapter["mask"])
                self.assertEqual(block["Gateway"], adapter["gateway"])
                self.assertEqual(block["DHCP Enabled"], adapter["dhcp"])
                self.assertEqual(block["Have Wins"], "No")

    def test_dhcp_servers_come_from_each_clients_lease(self):
        lan = {entry["ifname"]: entry["ifindex"] for entry in self.host.ip_json("link", "show")}
        leases = tempfile.mkdtemp(prefix="listadapters-leases-")
        try:
            with open(os.path.join(leases, "networkd"), "w") as f:
                f.write("# This is private data. Do not parse.\nADDRESS=10.232.10.2\nSERVER_ADDRESS=10.232.10.9\n")
            with open(os.path.join(leases, "dhclient"), "w") as f:
                f.write('lease {\n  interface "lan1";\n  fixed-address 10.232.11.2;\n'
                        '  option dhcp-server-identifier 10.232.11.8;\n}\n'
                        'lease {\n  interface "lan1";\n  fixed-address 10.232.11.77;\n'
                        '  option dhcp-server-identifier 10.232.11.99;\n}\n')
            with open(os.path.join(leases, "dhcpcd"), "wb") as f:
                f.write(dhcpcd_lease("10.232.12.2", "10.232.12.7"))
            # The clients' own folders, in a mount namespace of this run alone.
            script = f"""set -e
                mount -t tmpfs tmpfs /run
                mount -t tmpfs tmpfs /var/lib
                mkdir -p /run/systemd/netif/leases /var/lib/dhcp /var/lib/dhcpcd
                cp {leases}/networkd /run/systemd/netif/leases/{lan['lan0']}
                cp {leases}/dhclient /var/lib/dhcp/dhclient.lan1.leases
                cp {leases}/dhcpcd /var/lib/dhcpcd/lan2.lease
                exec {PROGRAM}"""
            finished = run_without_input(self.host, ["unshare", "--mount", "sh", "-c", script])
        finally:
            shutil.rmtree(leases)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        blocks = {b["Adapter Name"]: b for b in report.split_report(finished.stdout)[2]}
        self.assertEqual(blocks["lan0"]["DHCP Server"], "10.232.10.9")
        self.assertEqual(blocks["lan1"]["DHCP Server"], "10.232.11.8")
        self.assertEqual(blocks["lan2"]["DHCP Server"], "10.232.12.7")
        self.assertNotIn("DHCP Server", blocks["uplink0"])

    def test_a_huge_lease_file_costs_a_small_multiple_of_its_size(self):
        """60 MiB of dhclient.leases, whatever it holds (words outside any
        statement; a million blocks for the adapter's own address under other
        names, then its real lease), costs at most 2.5 times its size."""
        if os.environ.get("LISTADAPTERS_EMULATED") or os.environ.get("LISTADAPTERS_SANITIZED"):
            self.skipTest("the emulator's or the sanitizers' own memory would be measured too")
        size = 60 * 1024 * 1024
        block = 'lease {{ interface "x{0}"; fixed-address 10.232.11.2; }}\n'
        real = 'lease {\n  interface "lan1";\n  fixed-address 10.232.11.2;\n  option dhcp-server-identifier 10.232.11.8;\n}\n'
        many = "".join(block.format(i) for i in range(size // len(block.format(1000000))))
        contents = {"stray words": b"a " * (size // 2), "many blocks": (many + real).encode()}
        for what, text in contents.items():
            with self.subTest(contents=what), tempfile.TemporaryDirectory(prefix="listadapters-leases-") as work:
                with open(os.path.join(work, "dhclient.leases"), "wb") as f:
                    f.write(text)
                script = f"""set -e
                    mount -t tmpfs tmpfs /var/lib
                    mkdir -p /var/lib/dhcp
                    mv {work}/dhclient.leases /var/lib/dhcp/dhclient.leases
                    exec /usr/bin/time -f %M -o {work}/peak {PROGRAM}"""
                finished = run_without_input(self.host, ["unshare", "--mount", "sh", "-c", script])
                self.assertEqual(finished.returncode, 0, finished.stderr)
                with open(os.path.join(work, "peak")) as f:
                    peak = int(f.read().split()[-1]) * 1024
                self.assertLessEqual(peak, 2.5 * len(text), f"{peak // 1024} KiB for a file of {len(text) // 1024} KiB")
                blocks = {b["Adapter Name"]: b for b in report.split_report(finished.stdout)[2]}
                if what == "many blocks":
                    self.assertEqual(blocks["lan1"]["DHCP Server"], "10.232.11.8")

    def test_a_failed_system_call_is_named_on_standard_error(self):
        """With no descriptor to be had, the netlink socket cannot be had: the
        report says only 31, and standard error says why, once."""
        if os.environ.get("LISTADAPTERS_EMULATED"):
            self.skipTest("under qemu-user the descriptor limit binds the emulator, which needs descriptors of its own")
        # Every socket refused as a process at its descriptor limit is
        # refused (the loader itself needs a descriptor, so no limit can
        # leave the program none and still start it).
        # LeakSanitizer stops the process with ptrace at its end, which a
        # process under strace cannot have.
        environment = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        finished = run_without_input(self.host, ["strace", "-f", "-o", "/dev/null", "-e", "inject=socket:error=EMFILE",
                                                 PROGRAM], env=environment)
        self.assertEqual(finished.returncode, 0)
        self.assertEqual(report.split_report(finished.stdout)[3], "GetAdaptersInfo failed with error: 31")
        self.assertEqual(finished.stderr, b"listadapters: netlink socket: Too many open files\n")

    def test_one_descriptor_to_spare_lists_every_adapter(self):
        """The change watch is optional: with one descriptor to spare, the
        dumps take it, and the report is whole."""
        if os.environ.get("LISTADAPTERS_EMULATED"):
            self.skipTest("under qemu-user the descriptor limit binds the emulator, which needs descriptors of its own")
        finished = run_without_input(self.host, ["sh", "-c", f'ulimit -n 4 && exec "$0"', PROGRAM])
        self.assertEqual(finished.returncode, 0)
        self.assertEqual(finished.stderr, b"")
        self.assertEqual(finished.stdout, run_without_input(self.host).stdout)

    def test_a_file_size_limit_fails_the_write_and_says_so(self):
        """Under ulimit -f the write that passes the limit fails, as a full
        disk's does: the run is not ended by SIGXFSZ, its status is 0, and
        standard error says why the report is short."""
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024))
        with tempfile.TemporaryDirectory(prefix="listadapters-fsize-") as work:
            out = os.path.join(work, "report")
            with open(out, "wb") as sink, open(os.devnull, "rb") as no_input:
                finished = self.host.exec_command([PROGRAM], stdin=no_input, stdout=sink, stderr=subprocess.PIPE,
                                                  preexec_fn=limit, timeout=60)
            self.assertEqual(finished.returncode, 0, finished.stderr)
            self.assertEqual(finished.stderr, b"listadapters: standard output: File too large\n")
            with open(out, "rb") as f:
                written = f.read()
        whole = run_without_input(self.host).stdout
        self.assertGreater(len(whole), 1024, "the report must pass the limit for the test to mean anything")
        self.assertEqual(len(written), 1024)
        self.assertEqual(written, whole[:1024])

    def test_the_same_report_as_the_native_build(self):
        """A build for another architecture, run under its emulator, reports
        this namespace byte for byte as the machine's own build does."""
        native = os.environ.get("LISTADAPTERS_NATIVE")
        if not os.environ.get("LISTADAPTERS_EMULATED"):
            self.skipTest("this is the machine's own build")
        if not native or not os.access(native, os.X_OK):
            self.skipTest("no native build to compare with (the linux preset builds it)")
        emulated, machine = run_without_input(self.host), run_without_input(self.host, [native])
        self.assertEqual(emulated.returncode, 0, emulated.stderr)
        self.assertEqual(emulated.stdout, machine.stdout)

    def test_loopback_alone_reports_no_data(self):
        finished = run_without_input(self.empty)
        self.assertEqual(finished.returncode, 0)
        record_size, required, blocks, failure = report.split_report(finished.stdout)
        self.assertEqual((record_size, required, blocks), (640, 640, []))
        self.assertEqual(failure, "GetAdaptersInfo failed with error: 232")

    def test_a_closed_pipe_neither_kills_nor_changes_the_status_nor_is_told(self):
        with open(os.devnull, "rb") as no_input:
            process = subprocess.Popen(["ip", "netns", "exec", self.host.name, PROGRAM],
                                       stdin=no_input, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        process.stdout.close()
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertEqual(process.stderr.read(), b"", "a reader that went away is no failure to tell")
        process.stderr.close()

    def test_a_full_disk_is_told_once_and_does_not_change_the_status(self):
        with open("/dev/full", "wb") as full, open(os.devnull, "rb") as no_input:
            finished = self.host.exec_command([PROGRAM], stdin=no_input, stdout=full, stderr=subprocess.PIPE,
                                              timeout=60)
        self.assertEqual(finished.returncode, 0)
        self.assertEqual(finished.stderr, b"listadapters: standard output: No space left on device\n")


def bytes_waiting(descriptor):
    """How many bytes a pipe holds (FIONREAD)."""
    return struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0\0\0\0"))[0]


@namespaces.require_root
class EveryOutput(unittest.TestCase):
    """Outputs and descriptors as parents leave them: a non-blocking pipe
    that fills up, a standard descriptor left closed."""

    @classmethod
    def setUpClass(cls):
        cls.host = namespaces.Namespace(f"lno{os.getpid()}")
        cls.addClassCleanup(cls.host.delete)
        for n in range(20):
            cls.host.ip("link", "add", f"out{n}", "type", "veth", "peer", "name", f"outpeer{n}")
            cls.host.ip("addr", "add", f"10.233.{n}.2/24", "dev", f"out{n}")
        cls.expected = run_without_input(cls.host).stdout

    def test_a_full_non_blocking_pipe_loses_nothing(self):
        self.assertGreater(len(self.expected), 2 * 4096)
        reader, writer = os.pipe()
        try:
            fcntl.fcntl(writer, 1031, 4096)  # F_SETPIPE_SZ: the smallest pipe
            fcntl.fcntl(writer, fcntl.F_SETFL, fcntl.fcntl(writer, fcntl.F_GETFL) | os.O_NONBLOCK)
            with open(os.devnull, "rb") as no_input:
                process = subprocess.Popen(["ip", "netns", "exec", self.host.name, PROGRAM],
                                           stdin=no_input, stdout=writer)
            os.close(writer)
            writer = None
            # The reader starts late: only once the pipe is full and the
            # program asleep, waiting for room.
            deadline = time.monotonic() + 30
            while bytes_waiting(reader) < 2048 or pane.process_stat(process.pid)[0] != "S":
                self.assertIsNone(process.poll(), "the program ended before the pipe was full")
                self.assertLess(time.monotonic(), deadline, "the pipe never filled")
                time.sleep(0.01)
            received = b""
            while chunk := os.read(reader, 65536):
                received += chunk
            self.assertEqual(process.wait(timeout=60), 0)
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        self.assertEqual(len(received), len(self.expected))
        self.assertEqual(received, self.expected)

    def test_a_closed_standard_descriptor_takes_nothing_of_the_report(self):
        for fd in (0, 1, 2):
            with self.subTest(descriptor=fd):
                finished = self.host.exec_command(["sh", "-c", f'exec "$0" {fd}<&-', PROGRAM],
                                                  capture_output=fd != 1, timeout=60,
                                                  stdout=subprocess.DEVNULL if fd == 1 else None)
                self.assertEqual(finished.returncode, 0)
                if fd != 1:
                    self.assertEqual(finished.stdout, self.expected)
                    self.assertEqual(finished.stderr, b"")


# Installs the leased address as clients do: with the lease's lifetime, and
# for ever when the lease never ends.
DHCLIENT_HOOK = """#!/bin/sh
case "$reason" in BOUND|RENEW|REBIND|REBOOT)
    life=$new_dhcp_lease_time
    [ "$life" = 4294967295 ] && life=forever
    ip -4 addr replace "$new_ip_address/$new_subnet_mask" dev "$interface" valid_lft "$life" preferred_lft "$life"
esac
"""


@namespaces.require_root
class RealDhcpClient(unittest.TestCase):
    """ISC dhclient (with Debian's own dhclient.conf) and dhcpcd take leases
    from dnsmasq over veth pairs between two namespaces of the test's own;
    the clients' lease folders are a private tmpfs, so the machine's own
    files are never seen or touched.
    - cli0: an address added by hand comes first, the leased 10.235.1.50 is
      secondary; an expired ifupdown lease file names the same address with
      another server, the current one is in NetworkManager's folder; two
      WINS servers;
    - cli1: an infinite lease, installed for ever; no WINS server offered;
    - cli2: one WINS server;
    - cli3: dhcpcd, which asks for no WINS server, given two all the same."""

    @classmethod
    def setUpClass(cls):
        tag = f"ldh{os.getpid()}"
        cls.work = tempfile.mkdtemp(prefix="listadapters-dhcp-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.server = namespaces.Namespace(f"{tag}-srv")
        cls.addClassCleanup(cls.server.delete)
        cls.host = namespaces.Namespace(f"{tag}-host")
        cls.addClassCleanup(cls.host.delete)
        for n in range(4):
            namespaces.veth_pair(cls.host, f"cli{n}", cls.server, f"srv{n}")
            cls.server.ip("addr", "add", f"10.235.{n + 1}.1/24", "dev", f"srv{n}")
        cls.dnsmasq = subprocess.Popen(
            ["ip", "netns", "exec", cls.server.name, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
             "--port=0", "--bind-interfaces", *(f"--interface=srv{n}" for n in range(4)), "--user=root",
             "--dhcp-range=set:two,10.235.1.50,10.235.1.50,1h", "--dhcp-range=10.235.2.50,10.235.2.50,infinite",
             "--dhcp-range=set:one,10.235.3.50,10.235.3.50,1h", "--dhcp-range=set:forced,10.235.4.50,10.235.4.50,1h",
             "--dhcp-option=tag:two,44,10.236.1.5,10.236.1.6", "--dhcp-option=tag:one,44,10.236.1.6",
             "--dhcp-option-force=tag:forced,44,10.236.1.7,10.236.1.8",
             f"--dhcp-leasefile={cls.work}/dnsmasq.leases", f"--pid-file={cls.work}/dnsmasq.pid",
             f"--log-facility={cls.work}/dnsmasq.log"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(cls.stop_dnsmasq)
        hook = os.path.join(cls.work, "hook")
        with open(hook, "w") as f:
            f.write(DHCLIENT_HOOK)
        os.chmod(hook, 0o755)
        old = ('lease {\n  interface "cli0";\n  fixed-address 10.235.1.50;\n'
               '  option dhcp-server-identifier 10.235.1.99;\n  expire 3 2019/01/02 03:04:05;\n}\n')
        with open(os.path.join(cls.work, "old.leases"), "w") as f:
            f.write(old)
        nm_lease = "/var/lib/NetworkManager/dhclient-0b8a8f2c-11aa-4c1e-9d3f-5d7e1f2a3b4c-cli0.lease"
        script = f"""set -e
            mount -t tmpfs tmpfs /run
            mount -t tmpfs tmpfs /var/lib
            mkdir -p /var/lib/dhcp /var/lib/NetworkManager
            ip addr add 10.235.1.200/24 dev cli0
            dhclient -4 -1 -sf {hook} -lf {nm_lease} -pf /run/cli0.pid cli0
            dhclient -4 -1 -sf {hook} -lf /var/lib/dhcp/dhclient.cli1.leases -pf /run/cli1.pid cli1
            dhclient -4 -1 -sf {hook} -lf /var/lib/dhcp/dhclient.cli2.leases -pf /run/cli2.pid cli2
            mkdir -p /var/lib/dhcpcd
            dhcpcd -4 -1 -w -A -f /dev/null -c /bin/true cli3
            cp {cls.work}/old.leases /var/lib/dhcp/dhclient.cli0.leases
            touch -d 2019-01-01 /var/lib/dhcp/dhclient.cli0.leases
            {PROGRAM} < /dev/null > {cls.work}/report
            cp /var/lib/dhcp/dhclient.cli2.leases {cls.work}/cli2.leases
            dhclient -x -pf /run/cli0.pid
            dhclient -x -pf /run/cli1.pid
            dhclient -x -pf /run/cli2.pid"""
        cls.clients = cls.host.exec_command(["unshare", "--mount", "sh", "-c", script], capture_output=True,
                                            text=True, timeout=120)
        cls.addresses = {entry["ifname"]: entry["addr_info"] for entry in cls.host.ip_json("-4", "addr", "show")}

    @classmethod
    def stop_dnsmasq(cls):
        cls.dnsmasq.kill()
        cls.dnsmasq.wait()

    def blocks(self):
        self.assertEqual(self.clients.returncode, 0, self.clients.stderr)
        with open(os.path.join(self.work, "report"), "rb") as f:
            return {b["Adapter Name"]: b for b in report.split_report(f.read())[2]}

    def test_a_secondary_leased_address_makes_the_adapter_dhcp_with_its_current_server(self):
        self.assertEqual([a["local"] for a in self.addresses["cli0"]], ["10.235.1.200", "10.235.1.50"])
        block = self.blocks()["cli0"]
        self.assertEqual(block["IP Address"], "10.235.1.200")
        self.assertEqual(block["DHCP Enabled"], "Yes")
        self.assertEqual(block["DHCP Server"], "10.235.1.1", "not the expired lease's server")

    def test_the_wins_servers_come_with_the_lease(self):
        with open(os.path.join(self.work, "report"), "rb") as f:
            raw = f.read()
        blocks = self.blocks()
        for interface, primary, secondary in (("cli0", "10.236.1.5", "10.236.1.6"), ("cli2", "10.236.1.6", ""),
                                              ("cli3", "10.236.1.7", "10.236.1.8")):
            with self.subTest(interface=interface):
                self.assertEqual(blocks[interface]["Have Wins"], "Yes")
                lines = (b"\tHave Wins: Yes\r\n"
                         b"\t  Primary Wins Server:    " + primary.encode() + b"\r\n"
                         b"\t  Secondary Wins Server:    " + secondary.encode() + b"\r\n\r\n")
                self.assertIn(b"\tAdapter Name: \t" + interface.encode() + b"\r\n", raw)
                block = raw[raw.index(b"\tAdapter Name: \t" + interface.encode() + b"\r\n"):]
                self.assertIn(lines, block[:block.index(b"\r\n\r\n") + 4])
        self.assertEqual(blocks["cli1"]["Have Wins"], "No")
        with open(os.path.join(self.work, "cli2.leases")) as f:
            self.assertIn("option netbios-name-servers 10.236.1.6;", f.read(), "as dhclient keeps one server")

    def test_an_infinite_lease_is_dhcp_too(self):
        self.assertEqual([(a["local"], a["valid_life_time"]) for a in self.addresses["cli1"]],
                         [("10.235.2.50", namespaces.INFINITE_LIFETIME)])
        block = self.blocks()["cli1"]
        self.assertEqual(block["DHCP Enabled"], "Yes")
        self.assertEqual(block["DHCP Server"], "10.235.2.1")


def read_hex(path):
    """A sysfs id ("0x1af4\n") as pci.ids writes it: "1af4"."""
    with open(path) as f:
        return f"{int(f.read(), 16):04x}"


def pci_devices_of_interfaces():
    """Each of this machine's interfaces backed by a PCI device (also behind
    virtio), with that device's address: {interface: "0000:00:03.0"}."""
    found = {}
    for name in sorted(os.listdir("/sys/class/net")):
        device = os.path.realpath(f"/sys/class/net/{name}/device")
        while device.startswith("/sys/devices/"):
            if os.path.basename(os.path.realpath(os.path.join(device, "subsystem"))) == "pci":
                found[name] = os.path.basename(device)
                break
            device = os.path.dirname(device)
    return found


# Where the two hardware databases live.
PCI_ID_FOLDERS = ("/usr/share/misc", "/usr/share/hwdata")
UDEV_DATABASE_FOLDERS = ("/usr/lib/udev", "/etc/udev", "/etc/systemd/hwdb", "/usr/lib/systemd/hwdb")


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


class UnderAnAddressSpaceLimit(unittest.TestCase):
    """However little memory a run gets, from where the program can start up
    to where it runs as it does unlimited, nothing ends it early: each run is
    the whole report, or the report with its one failure line in place of the
    blocks, then the prompt, status 0. A name that cannot be looked up falls
    back to the driver's, saying why on standard error."""

    STEP = 4  # KiB, one page

    @staticmethod
    def run_limited(kib, **environment):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        return subprocess.run([PROGRAM], stdin=subprocess.DEVNULL, capture_output=True, timeout=60,
                              preexec_fn=limit, env=dict(os.environ, **environment))

    def loader_finishes(self, kib):
        """Whether the dynamic loader gets the program to its start: it says
        so at the end of its work when asked for its statistics."""
        finished = self.run_limited(kib, LD_DEBUG="statistics")
        return b"total startup time in dynamic loader" in finished.stderr

    def assert_whole(self, kib, finished, unlimited):
        self.assertEqual(finished.returncode, 0, f"at {kib} KiB")
        # A database that cannot be mapped says so, and the name falls back.
        for line in finished.stderr.decode(errors="replace").splitlines():
            self.assertRegex(line, r"^listadapters: mmap \S+: Cannot allocate memory$", f"at {kib} KiB")
        allocation = (b"SIZEOF IP_ADAPTER_INFO: 640\r\n\r\n"
                      b"Error allocating memory needed to call GetAdaptersinfo\r\n" + report.CLOSING.encode())
        if finished.stdout == allocation:
            return
        record_size, required, blocks, failure = report.split_report(finished.stdout)
        if failure is not None:
            self.assertEqual(failure, "GetAdaptersInfo failed with error: 8", f"at {kib} KiB")
            return
        expected = report.split_report(unlimited.stdout)[2]
        self.assertEqual(len(blocks), len(expected), f"at {kib} KiB")
        for block, full in zip(blocks, expected):
            if block["Adapter Desc"] != full["Adapter Desc"]:
                driver = os.path.realpath(f"/sys/class/net/{full['Adapter Name']}/device/driver")
                self.assertEqual(block["Adapter Desc"], os.path.basename(driver), f"at {kib} KiB")
                block = dict(block, **{"Adapter Desc": full["Adapter Desc"]})
            self.assertEqual(block, full, f"at {kib} KiB")

    def test_every_run_is_whole(self):
        if os.environ.get("LISTADAPTERS_EMULATED"):
            self.skipTest("under qemu-user the limit binds the emulator, not the program")
        if os.environ.get("LISTADAPTERS_SANITIZED"):
            self.skipTest("the sanitizers reserve more address space than any such limit leaves")
        unlimited = self.run_limited(resource.RLIM_INFINITY // 1024)
        self.assertEqual(unlimited.returncode, 0, unlimited.stderr)

        # The start: the lowest limit at which the dynamic loader finishes;
        # below it, the program never runs.
        kib = 512
        while not self.loader_finishes(kib):
            kib += self.STEP
            self.assertLess(kib, 256 * 1024, "the program never started")
        runs = 0
        while True:
            finished = self.run_limited(kib)
            self.assert_whole(kib, finished, unlimited)
            runs += 1
            if finished.stdout == unlimited.stdout:
                break
            kib += self.STEP
            self.assertLess(kib, 256 * 1024, "the run never came out as it does unlimited")
        self.assertGreater(runs, 1, "no limit was tight enough to fail anything")


class NexthopRoutes:
    """Routes managed through nexthop objects, as routers keep them: a group
    of two nexthops at metric 50, one nexthop at metric 100. With the
    kernel's compatibility mode off the route dump names the nexthop and no
    gateway; on (the kernel's default) it spells the paths out too. Each
    gateway comes once either way."""

    COMPAT_MODE = None

    @classmethod
    def setUpClass(cls):
        cls.host = namespaces.Namespace(f"lnh{cls.COMPAT_MODE}{os.getpid()}")
        cls.addClassCleanup(cls.host.delete)
        namespaces.run("ip", "netns", "exec", cls.host.name, "sysctl", "-q", "-w",
                       f"net.ipv4.nexthop_compat_mode={cls.COMPAT_MODE}")
        cls.host.ip("link", "add", "nha", "type", "veth", "peer", "name", "nhb")
        for name, subnet in (("nha", "198.51.100"), ("nhb", "198.51.101")):
            cls.host.ip("link", "set", name, "up")
            cls.host.ip("addr", "add", f"{subnet}.2/24", "dev", name)
        cls.host.ip("nexthop", "add", "id", "10", "via", "198.51.100.1", "dev", "nha")
        cls.host.ip("nexthop", "add", "id", "11", "via", "198.51.101.1", "dev", "nhb")
        cls.host.ip("nexthop", "add", "id", "12", "via", "198.51.100.3", "dev", "nha")
        cls.host.ip("nexthop", "add", "id", "20", "group", "12/11")
        cls.host.ip("route", "add", "default", "nhid", "20", "metric", "50")
        cls.host.ip("route", "add", "default", "nhid", "10", "metric", "100")

    def test_each_route_takes_its_nexthops_gateways_once(self):
        if os.environ.get("LISTADAPTERS_EMULATED") and self.COMPAT_MODE == 0:
            self.skipTest("qemu-user does not pass nexthop requests to the kernel (EOPNOTSUPP), "
                          "and these routes spell out no gateway of their own")
        if os.environ.get("LISTADAPTERS_EMULATED") and self.COMPAT_MODE == 1:
            self.skipTest("qemu-user does not pass nexthop requests to the kernel (EOPNOTSUPP), and hands "
                          "over a route's multipath next hops unconverted, in the host's byte order")
        routes = self.host.ip_json("-4", "route", "show", "default")
        self.assertTrue(routes and all("nhid" in r for r in routes), routes)

        finished = run_without_input(self.host)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        _, required, blocks, _ = report.split_report(finished.stdout)
        blocks = {b["Adapter Name"]: b for b in blocks}
        # nha: the group's member 12 at metric 50 comes before nexthop 10 at metric 100.
        self.assertEqual(blocks["nha"]["Gateway"], "198.51.100.3")
        self.assertEqual(blocks["nhb"]["Gateway"], "198.51.101.1")
        # Two records and one further gateway entry (nha's second).
        self.assertEqual(required, 2 * 640 + 40)


@namespaces.require_root
class NexthopRoutesWithoutCompatibilityMode(NexthopRoutes, unittest.TestCase):
    COMPAT_MODE = 0

    def test_without_nexthop_answers_the_adapters_are_still_listed(self):
        """Where nothing answers nexthop requests, as under qemu-user, those
        routes show no gateway and every adapter is still there."""
        if not os.environ.get("LISTADAPTERS_EMULATED"):
            self.skipTest("the kernel answers nexthop requests here")
        finished = run_without_input(self.host)
        blocks = {b["Adapter Name"]: b for b in report.split_report(finished.stdout)[2]}
        self.assertEqual(sorted(blocks), ["nha", "nhb"])
        self.assertEqual(blocks["nha"]["Gateway"], "0.0.0.0")


@namespaces.require_root
class NexthopRoutesInCompatibilityMode(NexthopRoutes, unittest.TestCase):
    COMPAT_MODE = 1


@namespaces.require_root
class KeyWaitInATerminal(unittest.TestCase):
    """The program in a tmux pane: standard input is a real terminal."""

    @classmethod
    def setUpClass(cls):
        tag = f"lak{os.getpid()}"
        cls.topology = namespaces.Topology(tag)
        cls.addClassCleanup(cls.topology.delete)
        cls.work = tempfile.mkdtemp(prefix="listadapters-tty-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.pane = pane.Pane(f"listadapters-{os.getpid()}")
        cls.addClassCleanup(cls.pane.close)

    def wait_for(self, condition, what, seconds=30):
        self.pane.wait_for(self, condition, what, seconds)

    def screen(self):
        return self.pane.screen()

    def path(self, name):
        return os.path.join(self.work, name)

    def new_pane(self):
        """A fresh shell in a fresh pane, and no files of an earlier run."""
        pane.remove_files(*(self.path(name) for name in ("before", "after", "status", "left")))
        self.pane.start()

    def run_in_pane(self, key):
        self.new_pane()
        # Early keys go in while the shell sleeps, before the program's wait begins.
        line = (f"stty -g > {self.path('before')}; sleep 1; "
                f"ip netns exec {self.topology.host.name} {PROGRAM}; echo $? > {self.path('status')}; "
                f"stty -g > {self.path('after')}; "
                f"read -r -t 0.3 -n 1 left; echo \"[$left]\" > {self.path('left')}")
        self.pane.type_line(line)
        time.sleep(0.3)
        self.pane.type_text("early")

        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        # In the wait, asleep on the terminal: the early keys did not end it.
        self.wait_for(self.pane.waiting_for_a_key, "the program asleep in its key wait")
        self.assertFalse(os.path.exists(self.path("status")), "keys pressed before the wait ended it")

        self.pane.press(key)
        self.wait_for(lambda: os.path.exists(self.path("left")), "the program and the shell to finish")
        with open(self.path("status")) as f:
            status = f.read().strip()
        return status

    def check_run(self, key, echo_marks):
        status = self.run_in_pane(key)
        self.assertEqual(status, "0")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read(), "terminal settings not restored")
        with open(self.path("left")) as f:
            self.assertEqual(f.read().strip(), "[]", "part of the key press was left for the shell")
        prompt_line = next(l for l in self.screen().splitlines() if l.startswith("Press any key to exit..."))
        self.assertEqual(prompt_line.rstrip(), "Press any key to exit...", f"echo of {echo_marks!r}")

    def test_one_key_ends_the_wait_unechoed(self):
        self.check_run("q", "q")

    def test_an_arrow_key_leaves_nothing_behind(self):
        self.check_run("Up", "^[[A")

    def test_ctrl_z_then_fg_goes_back_to_the_wait(self):
        self.new_pane()
        self.pane.type_line(f"stty -g > {self.path('before')}; {PROGRAM}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        self.pane.press("C-z")
        self.wait_for(lambda: "Stopped" in self.screen(), "the job to stop")
        self.pane.type_line("fg")
        # Back at the wait once key mode is on again; the key ends it, and
        # the next line is typed only at the shell's prompt (the program
        # discards whatever comes with the key).
        self.wait_for(self.pane.in_key_mode, "the wait to resume in key mode")
        self.pane.press("q")
        self.wait_for(lambda: self.screen().rstrip().endswith("\n$"), "the shell's prompt")
        self.pane.type_line(f"echo $? > {self.path('status')}; stty -g > {self.path('after')}")
        self.wait_for(lambda: os.path.exists(self.path("after")) and os.path.getsize(self.path("after")) > 0,
                      "the shell to go on")
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read())

    def test_ctrl_c_restores_the_terminal(self):
        self.new_pane()
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_after.py")
        self.pane.type_line(f"stty -g > {self.path('before')}; "
                            f"{sys.executable} {helper} {PROGRAM} {self.path('after')} {self.path('status')}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        self.pane.press("C-c")
        self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")
        with open(self.path("status")) as f:
            self.assertEqual(f.read(), str(-signal.SIGINT), "Ctrl-C ends the program as it ends others")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read(), "terminal settings not restored after Ctrl-C")

    def run_helper(self, *options):
        """The program at the prompt under the helper that records how it
        ended and the terminal's settings after it; gives its process id."""
        self.new_pane()
        pane.remove_files(self.path("pid"))
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_after.py")
        self.pane.type_line(f"stty -g > {self.path('before')}; {sys.executable} {helper} {PROGRAM} "
                            f"{self.path('after')} {self.path('status')} --pid {self.path('pid')} {' '.join(options)}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen() and os.path.exists(self.path("pid")),
                      "the prompt")
        self.wait_for(self.pane.in_key_mode, "the wait in key mode")
        with open(self.path("pid")) as f:
            return int(f.read())

    def test_every_ending_signal_restores_the_terminal(self):
        for number in (signal.SIGUSR1, signal.SIGALRM, signal.SIGABRT, signal.SIGRTMIN + 2):
            with self.subTest(signal=number):
                sent, status = emulated_signal(number)
                if sent is None:
                    self.skipTest(status)
                pid = self.run_helper()
                os.kill(pid, sent)
                self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")
                with open(self.path("status")) as f:
                    self.assertEqual(f.read(), str(status), "the signal ends the program as it ends others")
                with open(self.path("before")) as before, open(self.path("after")) as after:
                    self.assertEqual(before.read(), after.read(), f"terminal settings not restored after {number}")

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        """As nohup starts a program: SIGHUP ignored, and so it stays."""
        pid = self.run_helper("--ignore", "SIGHUP")
        if not os.environ.get("LISTADAPTERS_EMULATED"):
            # An emulator catches every signal itself, for the program it runs.
            with open(f"/proc/{pid}/status") as f:
                ignored = int(next(line for line in f if line.startswith("SigIgn:")).split()[1], 16)
            self.assertTrue(ignored & (1 << (signal.SIGHUP - 1)), "SIGHUP is not ignored in the program")
        # An ignored signal is dropped as it is sent: once kill returns, it is gone.
        os.kill(pid, signal.SIGHUP)
        self.wait_for(lambda: self.pane.waiting_for_a_key(pid), "the program still in its key wait")
        self.assertFalse(os.path.exists(self.path("status")), "an ignored signal ended the wait")
        self.pane.press("q")
        self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")
        with open(self.path("status")) as f:
            self.assertEqual(f.read(), "0")

    def assert_settings_as_before(self):
        """The terminal's settings, read at the shell's prompt, are those
        written to `before` at the start."""
        self.pane.type_line(f"stty -g > {self.path('after')}")
        self.wait_for(lambda: os.path.exists(self.path("after")) and os.path.getsize(self.path("after")) > 0,
                      "the shell to go on")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read())

    def test_a_stopped_job_ends_when_killed(self):
        """Ctrl-Z at the prompt, then kill %1: the job ends (it does not stay
        stopped putting the terminal back from the background), and the
        shell's settings stay as they are."""
        self.new_pane()
        self.pane.type_line(f"stty -g > {self.path('before')}; {PROGRAM}")
        self.wait_for(self.pane.waiting_for_a_key, "the program in its key wait")
        self.pane.press("C-z")
        self.wait_for(lambda: "Stopped" in self.screen(), "the job to stop")
        self.pane.type_line(f"kill %1; sleep 0.5; jobs > {self.path('status')}; stty -g > {self.path('after')}")
        self.wait_for(lambda: os.path.exists(self.path("after")) and os.path.getsize(self.path("after")) > 0,
                      "the shell to go on")
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "", "the job is still there")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read())

    def test_stopped_from_outside_then_fg_reads_one_key_again(self):
        """kill -STOP, then fg under bash: key mode is entered again, so one
        key, unechoed, ends the wait."""
        self.new_pane()
        pane.remove_files(self.path("pid"))
        self.pane.type_line(f"stty -g > {self.path('before')}; {PROGRAM} & echo $! > {self.path('pid')}; fg")
        self.wait_for(lambda: os.path.exists(self.path("pid")) and self.pane.in_key_mode(), "the program in key mode")
        with open(self.path("pid")) as f:
            pid = int(f.read())
        self.wait_for(lambda: self.pane.waiting_for_a_key(pid), "the program in its key wait")
        os.kill(pid, signal.SIGSTOP)
        self.wait_for(lambda: "Stopped" in self.screen(), "the job to stop")
        self.pane.type_line("fg")
        self.wait_for(lambda: self.pane.waiting_for_a_key(pid), "the wait to resume in key mode")
        self.pane.press("q")
        self.wait_for(lambda: pane.process_ended(pid), "one key to end the wait")
        self.wait_for(lambda: self.screen().rstrip().endswith("\n$"), "the shell's prompt")
        self.assertNotIn("Press any key to exit...q", self.screen(), "the key was echoed")
        self.assert_settings_as_before()

    def test_a_terminal_that_refuses_key_mode_ends_the_run(self):
        """In an orphaned job in the background the terminal refuses key
        mode (EIO): no key press can come, so the run ends as without a
        terminal, status 0, the terminal's settings untouched."""
        self.new_pane()
        self.pane.type_line(f"stty -g > {self.path('before')}; "
                            f"bash -c 'set -m; (sleep 0.3; {PROGRAM}; echo $? > {self.path('status')}) & exit 0'")
        self.wait_for(lambda: os.path.exists(self.path("status")) and os.path.getsize(self.path("status")) > 0,
                      "the program to end on its own", 20)
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assert_settings_as_before()

    def test_the_wait_holds_no_socket(self):
        """Once the listing is served, the change watch is closed: nothing
        queues for the program through the wait."""
        pid = self.run_helper()
        sockets = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        self.assertEqual([link for link in sockets if link.startswith("socket:")], [])
        self.pane.press("q")
        self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")

    def test_a_terminal_that_hangs_up_ends_the_wait(self):
        """With hang-ups ignored, as under nohup, nothing but the terminal
        itself tells the wait that it has gone: the run ends, status 0."""
        self.new_pane()
        self.pane.type_line(f"trap '' HUP; {PROGRAM}; echo $? > {self.path('status')}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        subprocess.run(["tmux", "-L", self.pane.socket, "kill-server"], capture_output=True)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path("status")) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.path("status")), "the wait went on after the terminal hung up")
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
