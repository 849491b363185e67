"""What a neighbour or an accident can do to the links the native program
reports, against the real kernel in network namespaces the test builds:
names and aliases that carry control bytes (forged report lines, terminal
commands), a link whose message is larger than any usual receive, a
neighbour who sprays forged netlink datagrams at the program's ports, and a
run with a single descriptor to spare."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.program import PROGRAM, run_without_input  # noqa: E402

CONTROL = set(range(0x20)) | {0x7F}


def values_without_control_bytes(test, blocks):
    for block in blocks:
        for label, value in block.items():
            shown = value.encode("latin-1")
            test.assertFalse(CONTROL & set(shown), f"{label}: {value!r}")
            # Nor a C1 control: as UTF-8, or as a bare byte (escaped here as U+DC80 to U+DC9F).
            c1 = [ch for ch in shown.decode("utf-8", "surrogateescape")
                  if 0x80 <= ord(ch) <= 0x9F or 0xDC80 <= ord(ch) <= 0xDC9F]
            test.assertEqual(c1, [], f"{label}: {value!r}")


@namespaces.require_root
class HostileNamesAndAliases(unittest.TestCase):
    # Each row: the link's name, its alias as bytes (None: none), and the description shown.
    ROWS = [
        ("forged0", b"x\r\n\tIP Address: \t6.6.6.6\r\n\tGateway: \t6.6.6.1", b"x???IP Address: ?6.6.6.6???Gateway: ?6.6.6.1"),
        ("osc0", b"\x1b]52;c;aGVsbG8=\x07", b"?]52;c;aGVsbG8=?"),
        ("title0", b"\x1b]0;owned\x07\x1b[2J", b"?]0;owned??[2J"),
        ("e\x1b[2J", None, b"veth"),
        ("bs\x08\x7f", b"\x08\x08\x08ok\x7f", b"???ok?"),
        ("utf0", "caf\u00e9 \u20ac".encode(), "caf\u00e9 \u20ac".encode()),
        ("csi0", "\u009b2J\u009b31m".encode(), b"?2J?31m"),
        ("csi1", b"\x9b2J\x9b31m", b"?2J?31m"),
        ("raw0", b"\x80" * 255, b"?" * 131),
        ("acute0", "\u00e9".encode() * 127, "\u00e9".encode() * 65),
    ]

    @classmethod
    def setUpClass(cls):
        cls.namespace = namespaces.for_class(cls, f"lho{os.getpid()}")
        for n, (name, alias, _) in enumerate(cls.ROWS):
            cls.namespace.ip("link", "add", "name", name, "type", "veth", "peer", "name", f"peer{n}")
            if alias is not None:
                # ip takes the alias's bytes as they are, UTF-8 or not.
                subprocess.run([b"ip", b"-n", cls.namespace.name.encode(), b"link", b"set", b"dev", name.encode(),
                                b"alias", alias], check=True, capture_output=True)
            cls.namespace.ip("link", "set", "dev", name, "up")
            cls.namespace.ip("addr", "add", f"10.231.{n}.2/24", "dev", name)

    def test_the_report_shows_no_control_byte_and_no_forged_line(self):
        finished = run_without_input(self.namespace)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        # Whole, each block's lines once: a forged line would be a second one.
        blocks = report.split_report(finished.stdout)[2]
        self.assertEqual(finished.stdout.count(b"\tIP Address: \t"), len(blocks))
        values_without_control_bytes(self, blocks)
        shown = {block["Adapter Name"]: block["Adapter Desc"] for block in blocks}
        for name, _, description in self.ROWS:
            shown_name = "".join("?" if ord(c) in CONTROL else c for c in name)
            with self.subTest(name=shown_name):
                self.assertEqual(shown[shown_name].encode("latin-1"), description)
        self.assertEqual(finished.stderr, b"")


@namespaces.require_root
class LargeLinkMessages(unittest.TestCase):
    def test_a_link_message_past_64_kib_is_listed(self):
        """496 alternative names of 125 bytes: one link message of about 70 KiB."""
        namespace = namespaces.for_class(type(self), f"lbig{os.getpid()}")
        namespace.ip("link", "add", "big0", "type", "veth", "peer", "name", "small0")
        batch = "".join(f"link property add dev big0 altname {n:03d}{'n' * 122}\n" for n in range(496))
        subprocess.run(["ip", "-n", namespace.name, "-batch", "-"], input=batch, text=True, check=True,
                       capture_output=True)
        finished = run_without_input(namespace)
        self.assertEqual(finished.stderr, b"")
        blocks = report.split_report(finished.stdout)[2]
        self.assertEqual(sorted(block["Adapter Name"] for block in blocks), ["big0", "small0"])


# Sends forged answers to the ports of the process whose ID comes on each
# line of its standard input, for as long as it runs: an error, a link and
# a dump's end, each with the sequences 1 to 8, to the process's first port
# (its ID) and the kernel's first few picks after it, as a container's
# root in the namespace may.
SPRAYER = r"""
import socket, struct, sys, threading
target = [0]
def follow():
    for line in sys.stdin:
        target[0] = int(line)
threading.Thread(target=follow, daemon=True).start()
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 0)
def message(kind, payload, seq, port):
    return struct.pack("=IHHII", 16 + len(payload), kind, 2, seq, port) + payload
name = b"forged" + bytes(2)
link = struct.pack("=BxHiII", 0, 1, 9999, 1, 0) + struct.pack("=HH", 4 + 7, 3) + name
forged = lambda seq, port: [message(2, struct.pack("=i", -1) + bytes(16), seq, port),
                            message(16, link, seq, port), message(3, struct.pack("=i", 0), seq, port)]
sent = 0
while True:
    pid = target[0]
    if pid < 0:
        break
    if pid == 0:
        continue
    for port in [pid] + [(-4096 - k) & 0xFFFFFFFF for k in range(4)]:
        for seq in range(1, 9):
            for datagram in forged(seq, port):
                try:
                    s.sendto(datagram, (port, 0))
                    sent += 1
                except OSError:
                    pass
print(sent)
"""


# Under qemu-user a run is slow enough that the sprayer fills the dump
# socket's queue, and the kernel then fails the dump's next answer with
# ENOBUFS, which ends the run as any lost answer does. That is a flood, not
# a stray: the strays themselves are held, under the emulators too, by the
# stray datagram tests of tests/platform/linux/kernel and the simulated kernel.
@unittest.skipIf(os.environ.get("LISTADAPTERS_EMULATED"),
                 "under qemu-user the spray outpaces the emulated reader and fills its socket's queue (ENOBUFS)")
@namespaces.require_root
class StrayDatagrams(unittest.TestCase):
    RUNS = 50

    def test_runs_sprayed_with_forged_datagrams_are_the_quiet_run(self):
        namespace = namespaces.for_class(type(self), f"lspr{os.getpid()}")
        namespace.ip("link", "add", "sp0", "type", "veth", "peer", "name", "sp1")
        namespace.ip("addr", "add", "10.233.0.2/24", "dev", "sp0")
        quiet = run_without_input(namespace)
        self.assertEqual(quiet.returncode, 0, quiet.stderr)
        in_namespace = ["ip", "netns", "exec", namespace.name]
        sprayer = subprocess.Popen(in_namespace + [sys.executable, "-c", SPRAYER], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        different = []
        try:
            with open(os.devnull, "rb") as no_input:
                for _ in range(self.RUNS):
                    # ip execs the program: the process's ID is the program's.
                    run = subprocess.Popen(in_namespace + [PROGRAM], stdin=no_input, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                    sprayer.stdin.write(f"{run.pid}\n")
                    sprayer.stdin.flush()
                    stdout, stderr = run.communicate(timeout=60)
                    if run.returncode != 0 or stdout != quiet.stdout or stderr:
                        different.append((stdout[-200:], stderr))
        finally:
            sprayer.stdin.write("-1\n")
            sprayer.stdin.close()
            sent = int(sprayer.stdout.read() or 0)
            sprayer.wait(timeout=60)
        self.assertGreater(sent, 0, "no datagram was sent")
        self.assertEqual(different[:3], [], f"{len(different)} of {self.RUNS} runs differ from the quiet one")


@unittest.skipIf(os.environ.get("LISTADAPTERS_EMULATED"),
                 "under qemu-user the limit binds the emulator and its script, not the program")
@namespaces.require_root
class OneDescriptorToSpare(unittest.TestCase):
    """With four or five descriptors in all (the standard three and one or
    two to spare), the report is the unlimited run's, with nothing on
    standard error: leases of two clients in their folders, and this
    machine's own adapters (real hardware: the databases and the driver's
    name)."""

    @classmethod
    def setUpClass(cls):
        cls.topology = namespaces.for_class(cls, f"lfd{os.getpid()}", namespaces.Topology)
        cls.leases = tempfile.mkdtemp(prefix="listadapters-leases-")
        cls.addClassCleanup(shutil.rmtree, cls.leases)
        with open(os.path.join(cls.leases, "networkd"), "w") as f:
            f.write("ADDRESS=10.232.10.2\nSERVER_ADDRESS=10.232.10.9\n")
        with open(os.path.join(cls.leases, "dhclient"), "w") as f:
            f.write('lease {\n  interface "lan1";\n  fixed-address 10.232.11.2;\n'
                    '  option dhcp-server-identifier 10.232.11.8;\n}\n')

    def run_limited(self, namespace_run, descriptors, lan0):
        script = f"""set -e
            mount -t tmpfs tmpfs /run
            mount -t tmpfs tmpfs /var/lib
            mkdir -p /run/systemd/netif/leases /var/lib/dhcp
            cp {self.leases}/networkd /run/systemd/netif/leases/{lan0}
            cp {self.leases}/dhclient /var/lib/dhcp/dhclient.lan1.leases
            exec prlimit --nofile={descriptors}:{descriptors} {PROGRAM}"""
        return namespace_run(["unshare", "--mount", "sh", "-c", script])

    def test_the_report_is_whole(self):
        host = self.topology.host
        lan0 = host.ip_json("link", "show", "lan0")[0]["ifindex"]
        in_topology = lambda command: run_without_input(host, command)  # noqa: E731
        with open(os.devnull, "rb") as no_input:
            on_machine = lambda command: subprocess.run(command, stdin=no_input, capture_output=True,  # noqa: E731
                                                        timeout=60)
            for where, namespace_run in (("namespace", in_topology), ("this machine", on_machine)):
                unlimited = self.run_limited(namespace_run, 1024, lan0)
                self.assertEqual(unlimited.returncode, 0, unlimited.stderr)
                for descriptors in (4, 5):
                    with self.subTest(where=where, descriptors=descriptors):
                        finished = self.run_limited(namespace_run, descriptors, lan0)
                        self.assertEqual(finished.stderr, b"")
                        self.assertEqual(finished.stdout, unlimited.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
