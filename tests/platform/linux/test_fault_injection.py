"""One system call made to fail at a time (strace's fault injection), at each
occurrence after start-up of each call the native program makes, on this
machine's own adapters (real hardware takes the paths of the hardware
databases and the driver's name). Every run must end as the program
promises: the whole report, or the report with a documented fallback (the
driver's or the interface's name for a description, an empty DHCP server),
or its one failure line in place of the blocks; then the prompt, a line
break and status 0, with at most one line on standard error. The key
wait's own calls are test_key_wait_faults.py's."""

import collections
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.faults import PROMPT, SKIP, occurrences_after_start, traced, writes  # noqa: E402
from support.program import PROGRAM  # noqa: E402

# The calls and the errors each is made to fail with.
FAULTS = [
    ("recvmsg", "ENOBUFS"), ("recvmsg", "EINTR"), ("recvmsg", "EAGAIN"),
    ("sendto", "ENOBUFS"), ("sendto", "EINTR"), ("recvfrom", "ENOBUFS"), ("socket", "EMFILE"), ("bind", "EADDRINUSE"),
    ("openat", "EACCES"), ("openat", "EMFILE"), ("read", "EIO"), ("read", "EINTR"),
    ("readlink", "EACCES"), ("getdents64", "EIO"), ("newfstatat", "EACCES"), ("ioctl", "EPERM"),
    ("mmap", "ENOMEM"), ("write", "EINTR"), ("write", "EAGAIN"),
]

# What each injected error reads as, on standard error.
OUTPUT_FAILURES = {"EIO": "Input/output error", "ENOSPC": "No space left on device"}


def driver_of(interface):
    return os.path.basename(os.path.realpath(f"/sys/class/net/{interface}/device/driver"))


@unittest.skipIf(SKIP, SKIP)
class EverySystemCallFailing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.devnull, "rb") as no_input:
            cls.baseline = subprocess.run([PROGRAM], stdin=no_input, capture_output=True, timeout=60).stdout
        cls.blocks = report.split_report(cls.baseline)[2]
        with open(os.devnull, "rb") as no_input:
            cls.trace = traced([PROGRAM], stdin=no_input)

    def acceptable(self, blocks):
        """Whether the blocks are the baseline's, or it with a documented fallback."""
        if len(blocks) != len(self.blocks):
            return None
        fallback = False
        for got, want in zip(blocks, self.blocks):
            for label, value in want.items():
                if got.get(label) == value:
                    continue
                name = want["Adapter Name"]
                if label == "Adapter Desc" and got.get(label) in (driver_of(name), name):
                    fallback = True
                elif label == "DHCP Server" and got.get(label) == "":
                    fallback = True
                else:
                    return None
            if set(got) != set(want):
                return None
        return "fallback" if fallback else "whole"

    def test_every_run_ends_as_promised(self):
        outcomes = collections.Counter()
        runs = 0
        for call, error in FAULTS:
            before, after = occurrences_after_start(self.trace, call)
            for n in range(before + 1, before + after + 1):
                runs += 1
                with self.subTest(call=call, error=error, occurrence=n - before), open(os.devnull, "rb") as no_input:
                    finished = subprocess.run(
                        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"inject={call}:error={error}:when={n}",
                         PROGRAM], stdin=no_input, capture_output=True, timeout=60)
                    self.assertEqual(finished.returncode, 0, finished.stderr)
                    self.assertLessEqual(len(finished.stderr.splitlines()), 1, finished.stderr)
                    _, _, blocks, failure = report.split_report(finished.stdout)
                    if failure is not None:
                        self.assertEqual(blocks, [])
                        self.assertRegex(failure, r"^GetAdaptersInfo failed with error: \d+$")
                        outcomes["failure line"] += 1
                    else:
                        outcome = self.acceptable(blocks)
                        self.assertIsNotNone(outcome, f"blocks unlike the report's: {blocks}")
                        outcomes[outcome] += 1
        calls = len({call for call, _ in FAULTS})
        print(f"\nfault injection: {calls} calls, {runs} runs: " +
              ", ".join(f"{count} {what}" for what, count in sorted(outcomes.items())), file=sys.stderr)
        self.assertGreater(runs, 50, "too few calls were found to fail")


@unittest.skipIf(SKIP, SKIP)
class FaultsWithAKnownOutcome(unittest.TestCase):
    """Faults whose outcome is fixed: an interrupted send is sent again; the
    change watch's queue overflowing (ENOBUFS at its receive, however often)
    only means that something changed; a refused read that the description
    needs is named on standard error while the name falls back; a kernel
    failure in the sizing query is named, and the listing after it has only
    one record's room."""

    @classmethod
    def setUpClass(cls):
        with open(os.devnull, "rb") as no_input:
            cls.baseline = subprocess.run([PROGRAM], stdin=no_input, capture_output=True, timeout=60)
        cls.blocks = report.split_report(cls.baseline.stdout)[2]
        cls.size = report.split_report(cls.baseline.stdout)[1]
        with open(os.devnull, "rb") as no_input:
            # Real hardware's sysfs folder is a link the walk reads; a machine of virtual links has none.
            cls.reads_links = any(line.split(None, 1)[-1].startswith("readlink(")
                                  for line in traced([PROGRAM], stdin=no_input).splitlines() if line.strip())

    def run_injected(self, inject):
        with open(os.devnull, "rb") as no_input:
            return subprocess.run(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"inject={inject}", PROGRAM],
                                  stdin=no_input, capture_output=True, timeout=60)

    def test_each_fault_ends_as_it_must(self):
        first_failing = ("GetAdaptersInfo failed with error: 111" if self.size > 640 else None)
        cases = [
            # inject=, the report's failure line (None: the whole report), standard error
            ("sendto:error=EINTR:when=1", None, ""),
            ("sendto:error=EINTR:when=3", None, ""),
            ("recvfrom:error=ENOBUFS", None, ""),
            ("readlink:error=EIO", None,
             r"^listadapters: readlink /sys/\S+: Input/output error\n$" if self.reads_links else ""),
            ("readlink:error=EACCES", None, ""),
            ("sendto:error=EIO:when=1", first_failing, r"^listadapters: netlink send: Input/output error\n$"),
        ]
        for inject, failure, stderr in cases:
            with self.subTest(inject=inject):
                finished = self.run_injected(inject)
                self.assertEqual(finished.returncode, 0, finished.stderr)
                if stderr:
                    self.assertRegex(finished.stderr.decode(), stderr)
                else:
                    self.assertEqual(finished.stderr, self.baseline.stderr)
                _, _, blocks, got_failure = report.split_report(finished.stdout)
                self.assertEqual(got_failure, failure)
                if failure is None:
                    self.assertEqual([b["Adapter Name"] for b in blocks], [b["Adapter Name"] for b in self.blocks])
                    for got, want in zip(blocks, self.blocks):
                        self.assertIn(got["Adapter Desc"], (want["Adapter Desc"], driver_of(want["Adapter Name"]),
                                                            want["Adapter Name"]))
                        self.assertEqual(dict(got, **{"Adapter Desc": ""}), dict(want, **{"Adapter Desc": ""}))


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class OutputThatCannotBeWritten(unittest.TestCase):
    """A write to standard output that fails for good (a failing device, a
    full disk) is told once on standard error, and the run goes on to its
    end with status 0. A namespace of many links gives a report that takes
    several writes, so that one in the middle can fail too."""

    @classmethod
    def setUpClass(cls):
        cls.namespace = namespaces.for_class(cls, f"lfo{os.getpid()}")
        # Past two of standard output's 64 KiB buffers.
        with tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
            batch.writelines(f"link add bridge{n} type bridge\n" for n in range(600))
            batch.flush()
            cls.namespace.ip("-batch", batch.name)
        with open(os.devnull, "rb") as no_input:
            trace = cls.namespace.exec_command(["strace", "-f", "-qq", "-s", "32", "-o", "/dev/stdout", PROGRAM],
                                               stdin=no_input, capture_output=True, text=True, timeout=120).stdout
        cls.writes = writes(trace)

    def run_failing(self, error, n):
        with open(os.devnull, "rb") as no_input:
            return self.namespace.exec_command(
                ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"inject=write:error={error}:when={n}", PROGRAM],
                stdin=no_input, capture_output=True, timeout=60)

    def test_the_first_failing_write_is_told_once(self):
        prompt = next(n for n, call in enumerate(self.writes, 1) if PROMPT in call)
        self.assertGreaterEqual(prompt, 3, f"the report took too few writes: {self.writes}")
        for error, reason in OUTPUT_FAILURES.items():
            for where, n in (("first", 1), ("middle", 2), ("prompt", prompt)):
                with self.subTest(error=error, write=where):
                    finished = self.run_failing(error, n)
                    self.assertEqual(finished.returncode, 0, finished.stderr)
                    self.assertEqual(finished.stderr.decode(), f"listadapters: standard output: {reason}\n")
                    self.assertEqual(PROMPT.encode() in finished.stdout, where != "prompt")
                    self.assertTrue(finished.stdout.endswith(b"\r\n"), "no line break at the end")


# The hardware databases' places, hidden so that this machine's cards are
# named by their drivers, and the lease folders, emptied for the test's own.
HIDDEN = ["/usr/share/misc", "/usr/share/hwdata", "/etc/udev", "/etc/systemd/hwdb", "/usr/lib/udev",
          "/lib/udev", "/usr/lib/systemd/hwdb", "/lib/systemd/hwdb", "/var/lib", "/run"]
STAT_CALLS = ("newfstatat", "fstatat64", "statx", "stat64", "stat")


def first_card():
    """This machine's first interface with a driver and an IPv4 address, and
    that address; None where it has none."""
    for entry in json.loads(subprocess.run(["ip", "-j", "-4", "addr"], capture_output=True, text=True).stdout):
        name = entry["ifname"]
        if os.path.exists(f"/sys/class/net/{name}/device/driver") and entry.get("addr_info"):
            return name, entry["addr_info"][0]["local"]
    return None


@unittest.skipIf(SKIP, SKIP)
class NamedOrQuiet(unittest.TestCase):
    """Each read site a refused call reaches, made to fail at the one
    occurrence whose trace line names it: the line standard error must
    carry (or none), and the one field allowed to change. This machine's
    own card, named by its driver (the databases hidden), with a dhclient
    lease for its address."""

    # call (or its kin), what its trace line holds, the error, the line on
    # standard error (None: nothing), the fields allowed to change
    ROWS = [
        (("getdents64",), "</var/lib/dhcp>", "EIO", r"list /var/lib/dhcp: Input/output error", {"DHCP Enabled", "DHCP Server"}),
        (("getdents64",), "</var/lib/dhcp>", "ENOMEM", r"list /var/lib/dhcp: Cannot allocate memory",
         {"DHCP Enabled", "DHCP Server"}),
        (("getdents64",), "</var/lib/dhcp>", "EINTR", None, set()),
        (("openat",), "/var/lib/dhcp/dhclient.", "EACCES", None, {"DHCP Enabled", "DHCP Server"}),
        (("openat",), "/var/lib/dhcp/dhclient.", "EIO", r"open /var/lib/dhcp/dhclient\.\S+: Input/output error",
         {"DHCP Enabled", "DHCP Server"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "EMFILE", r"driver query socket: Too many open files", {"Adapter Desc"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "ENFILE", r"driver query socket: Too many open files in system",
         {"Adapter Desc"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "ENOBUFS", r"driver query socket: No buffer space available",
         {"Adapter Desc"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "EPERM", r"driver query socket: Operation not permitted",
         {"Adapter Desc"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "EACCES", r"driver query socket: Permission denied", {"Adapter Desc"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "EAFNOSUPPORT",
         r"driver query socket: Address family not supported by protocol", {"Adapter Desc"}),
        (("socket",), "AF_INET, SOCK_DGRAM", "EINTR", None, set()),
        (("ioctl",), "SIOCETHTOOL", "EIO", r"driver query \S+: Input/output error", {"Adapter Desc"}),
        (("ioctl",), "SIOCETHTOOL", "ENOMEM", r"driver query \S+: Cannot allocate memory", {"Adapter Desc"}),
        (("ioctl",), "SIOCETHTOOL", "EOPNOTSUPP", None, {"Adapter Desc"}),
        (("ioctl",), "SIOCETHTOOL", "EINTR", None, set()),
        (STAT_CALLS, "/wireless", "EIO", r"stat /sys/class/net/\S+/wireless: Input/output error", {"Type"}),
        (("socket",), "AF_NETLINK, SOCK_RAW|SOCK_CLOEXEC, NETLINK_ROUTE) = ", "EINTR", None, set()),
    ]

    @classmethod
    def setUpClass(cls):
        cls.card = first_card()
        if cls.card is None:
            raise unittest.SkipTest("this machine has no card with a driver and an address")
        cls.work = tempfile.mkdtemp(prefix="listadapters-named-")
        cls.addClassCleanup(subprocess.run, ["rm", "-rf", cls.work])
        name, address = cls.card
        with open(os.path.join(cls.work, "lease"), "w") as f:
            f.write(f'lease {{\n  interface "{name}";\n  fixed-address {address};\n'
                    f'  option dhcp-server-identifier 192.0.2.67;\n}}\n')
        cls.baseline = cls.run_in_place("-o", os.path.join(cls.work, "trace"))
        cls.trace = open(os.path.join(cls.work, "trace"), errors="replace").read()
        cls.blocks = report.split_report(cls.baseline.stdout)[2]

    @classmethod
    def run_in_place(cls, *strace):
        hide = "\n".join(f"[ -d {path} ] && mount -t tmpfs tmpfs {path}" for path in HIDDEN)
        script = f"""set -e
            {hide}
            mkdir -p /var/lib/dhcp
            cp {cls.work}/lease /var/lib/dhcp/dhclient.{cls.card[0]}.leases
            exec strace -f -qq -y {' '.join(strace)} {PROGRAM}"""
        with open(os.devnull, "rb") as no_input:
            return subprocess.run(["unshare", "--mount", "sh", "-c", script], stdin=no_input, capture_output=True,
                                  timeout=60)

    def occurrence(self, calls, holds):
        """The call's name and the 1-based place of the first of its lines
        that holds `holds`, counted among that call's lines; None where none does."""
        counts = collections.Counter()
        for line in self.trace.splitlines():
            name = line.split(None, 1)[-1].split("(", 1)[0] if line.strip() else ""
            if name in calls:
                counts[name] += 1
                if holds in line:
                    return name, counts[name]
        return None

    def test_each_refused_call_is_named_or_quiet(self):
        self.assertEqual(self.baseline.returncode, 0, self.baseline.stderr)
        self.assertEqual(self.baseline.stderr, b"")
        mine = next(block for block in self.blocks if block["Adapter Name"] == self.card[0])
        self.assertEqual(mine.get("DHCP Server"), "192.0.2.67")
        for calls, holds, error, said, may_change in self.ROWS:
            with self.subTest(call=calls[0], holds=holds, error=error):
                found = self.occurrence(calls, holds)
                if found is None:
                    self.skipTest(f"no {calls[0]} of {holds} on this machine")
                call, n = found
                finished = self.run_in_place("-o", "/dev/null", "-e", f"inject={call}:error={error}:when={n}")
                self.assertEqual(finished.returncode, 0, finished.stderr)
                lines = finished.stderr.decode(errors="replace").splitlines()
                if said is None:
                    self.assertEqual(lines, [])
                else:
                    self.assertEqual(len(lines), 1, lines)
                    self.assertRegex(lines[0], rf"^listadapters: {said}$")
                blocks = report.split_report(finished.stdout)[2]
                self.assertEqual(len(blocks), len(self.blocks))
                for got, want in zip(blocks, self.blocks):
                    for label in set(got) | set(want):
                        if label not in may_change or got["Adapter Name"] != self.card[0]:
                            self.assertEqual(got.get(label), want.get(label), label)
                if may_change:
                    changed = {label for label in may_change
                               if next(b for b in blocks if b["Adapter Name"] == self.card[0]).get(label)
                               != mine.get(label)}
                    if "Type" not in may_change:
                        self.assertEqual(changed, may_change, "the fault reached no field")


if __name__ == "__main__":
    unittest.main(verbosity=2)
