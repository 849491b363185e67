"""The native Linux program against the real kernel, in network namespaces
that the test builds: the report member by member, the failure line, the
DHCP servers from lease files, every output and descriptor a parent may
leave it, and every address-space limit it can start under."""

import fcntl
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, pane, report  # noqa: E402
from support.program import PROGRAM, run_without_input, traced_environment  # noqa: E402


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
        cls.topology = namespaces.for_class(cls, tag, namespaces.Topology)
        cls.host = cls.topology.host
        cls.empty = namespaces.for_class(cls, f"{tag}-empty")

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
        finished = run_without_input(self.host, ["strace", "-f", "-o", "/dev/null", "-e", "inject=socket:error=EMFILE",
                                                 PROGRAM], env=traced_environment())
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
        cls.host = namespaces.for_class(cls, f"lno{os.getpid()}")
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
        """A closed standard output takes all of it, which is said."""
        for fd in (0, 1, 2):
            with self.subTest(descriptor=fd):
                finished = self.host.exec_command(["sh", "-c", f'exec "$0" {fd}<&-', PROGRAM],
                                                  capture_output=True, timeout=60)
                self.assertEqual(finished.returncode, 0)
                if fd == 1:
                    self.assertEqual(finished.stdout, b"")
                    self.assertEqual(finished.stderr, b"listadapters: standard output: Bad file descriptor\n")
                else:
                    self.assertEqual(finished.stdout, self.expected)
                    self.assertEqual(finished.stderr, b"")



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
        # A database that cannot be mapped says so, and the name falls back;
        # memory that ran out is named where the report says only its code.
        said = finished.stderr.decode(errors="replace").splitlines()
        for line in said:
            self.assertRegex(line, r"^listadapters: (mmap \S+|adapter query|allocate \d+ bytes): "
                                   r"Cannot allocate memory$", f"at {kib} KiB")
        allocation = (b"SIZEOF IP_ADAPTER_INFO: 640\r\n\r\n"
                      b"Error allocating memory needed to call GetAdaptersinfo\r\n" + report.CLOSING.encode())
        if finished.stdout == allocation:
            self.assertTrue([line for line in said if " allocate " in line], f"at {kib} KiB: nothing said")
            return
        record_size, required, blocks, failure = report.split_report(finished.stdout)
        if failure is not None:
            self.assertEqual(failure, "GetAdaptersInfo failed with error: 8", f"at {kib} KiB")
            self.assertTrue([line for line in said if "adapter query" in line], f"at {kib} KiB: nothing said")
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
