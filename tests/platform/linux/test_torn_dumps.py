"""The native program while the kernel changes under its dumps in the ways
the kernel never marks, or marks too late, in network namespaces the test
builds: default routes and rules that shift under a walk, removals the
kernel makes without a word of their own (a nexthop object's routes, a
link's routes when it goes and its index comes back), and a neighbour who
floods the program's netlink port. Each run's report is what the kernel
held throughout, or a named failure where the flood never ends.

LISTADAPTERS_TORN_RUNS sets the runs of each churned case (300 by default;
the nexthop case runs twice as many)."""

import os
import re
import subprocess
import sys
import textwrap
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.churn import Feeding  # noqa: E402
from support.program import PROGRAM, run_without_input, traced_environment  # noqa: E402

RUNS = int(os.environ.get("LISTADAPTERS_TORN_RUNS", "300"))
SKIP = ("under qemu-user a run takes the emulator's start-up, few runs would come, and rules and nexthop objects "
        "are not passed on" if os.environ.get("LISTADAPTERS_EMULATED") else None)
LINKS = 150  # 75 veth pairs: more default routes than a page-sized answer holds


def gateways(raw):
    """Each block's gateway, by adapter name; a run that is not whole fails."""
    _, _, blocks, failure = report.split_report(raw)
    if failure:
        raise AssertionError(failure)
    return {block["Adapter Name"]: block["Gateway"] for block in blocks}


def build(namespace, lines):
    subprocess.run(["ip", "-n", namespace.name, "-batch", "-"], input="\n".join(lines) + "\n", text=True,
                   check=True, capture_output=True)


def own_links():
    """LINKS links g0, g1, ..., each up with 10.80.N.2/24."""
    lines = [f"link add g{2 * n} type veth peer name g{2 * n + 1}" for n in range(LINKS // 2)]
    for n in range(LINKS):
        lines += [f"link set g{n} up", f"addr add 10.80.{n}.2/24 dev g{n}"]
    return lines


def endless(*lines):
    while True:
        yield from (line + "\n" for line in lines)


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class ShiftingWalks(unittest.TestCase):
    """Default routes and rules, each link's own, while one more comes and
    goes at the head of the kernel's order: the kernel resumes a route dump
    at a position in the default routes' leaf and a rule dump at a position
    in the rule list, and marks neither interrupted."""

    def check_each_link_keeps_its_gateway(self, tag, lines, churn):
        namespace = namespaces.for_class(type(self), f"{tag}{os.getpid()}")
        build(namespace, own_links() + lines)
        expected = {f"g{n}": f"10.80.{n}.1" for n in range(LINKS)}
        wrong = []
        with Feeding(namespace.name, churn) as feeding:
            for _ in range(RUNS):
                finished = run_without_input(namespace)
                self.assertEqual(finished.stderr, b"")
                got = gateways(finished.stdout)
                wrong += [f"{name}: {got.get(name)}" for name in expected if got.get(name) != expected[name]]
        print(f"\n{tag}: {feeding.fed} changes fed, {len(wrong)} wrong gateways in {RUNS} runs", file=sys.stderr)
        self.assertGreater(feeding.fed, 0, "no churn was fed")
        self.assertEqual(wrong[:5], [], f"{len(wrong)} wrong gateways in {RUNS} runs")

    def test_default_routes_shifting_in_the_main_table(self):
        routes = [f"route add default via 10.80.{n}.1 dev g{n} metric {1000 + n}" for n in range(LINKS)]
        churn = endless("route add default via 10.80.0.1 dev g0 metric 1",
                        "route del default via 10.80.0.1 dev g0 metric 1")
        self.check_each_link_keeps_its_gateway("ltr", routes, churn)

    def test_a_link_that_never_stops_changing(self):
        """A link whose alias changes without pause and another that goes
        down and up: every change to links takes the routes again, and the
        snapshot still settles on each link's own gateway."""
        routes = [f"route add default via 10.80.{n}.1 dev g{n} metric {1000 + n}" for n in range(LINKS)]
        routes += ["link add fl0 type veth peer name fl1", "link set fl1 up"]
        churn = endless("link set g0 alias one", "link set g0 alias two", "link set fl0 up", "link set fl0 down")
        self.check_each_link_keeps_its_gateway("ltl", routes, churn)

    def test_rules_shifting_each_looking_up_a_table_of_its_own(self):
        rules = []
        for n in range(LINKS):
            rules += [f"route add default via 10.80.{n}.1 dev g{n} table {1000 + n}",
                      f"rule add priority {100 + n} lookup {1000 + n}"]
        churn = endless("rule add priority 1 lookup 999", "rule del priority 1")
        self.check_each_link_keeps_its_gateway("lts", rules, churn)


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class RemovalsWithoutAWord(unittest.TestCase):
    def test_a_nexthop_id_moved_between_links_never_joins_a_route_it_never_had(self):
        """Deleting a nexthop object drops its routes and tells only of the
        object; its id comes back on another link, where no default route
        ever goes."""
        namespace = namespaces.for_class(type(self), f"ltn{os.getpid()}")
        build(namespace, ["link add vA type veth peer name vC", "link set vA up", "link set vC up",
                          "addr add 10.50.0.2/24 dev vA", "addr add 10.60.0.2/24 dev vC",
                          "nexthop add id 10 via 10.50.0.1 dev vA"])
        churn = endless("route add default nhid 10", "nexthop del id 10", "nexthop add id 10 via 10.60.0.1 dev vC",
                        "nexthop del id 10", "nexthop add id 10 via 10.50.0.1 dev vA")
        seen, wrong = {}, []
        runs = 2 * RUNS
        with Feeding(namespace.name, churn) as feeding:
            for _ in range(runs):
                finished = run_without_input(namespace)
                self.assertEqual(finished.stderr, b"")
                got = gateways(finished.stdout)
                seen[got["vA"]] = seen.get(got["vA"], 0) + 1
                if got["vC"] != "0.0.0.0" or got["vA"] not in ("0.0.0.0", "10.50.0.1"):
                    wrong.append(got)
        print(f"\nnexthop id reused: {feeding.fed} changes fed, vA's gateways {seen}, {len(wrong)} wrong in {runs} runs",
              file=sys.stderr)
        self.assertGreater(feeding.fed, 0, "no churn was fed")
        self.assertEqual(wrong[:5], [], f"{len(wrong)} of {runs} runs joined a route to a nexthop it never had")

    def test_a_link_gone_and_back_at_its_index_has_none_of_the_old_links_routes(self):
        """A link deleted takes its routes along with no word of their own;
        made again with the same index while a run is slowed (every receive
        100 ms late), the new link has no gateway, as a quiet run after the
        change says."""
        namespace = namespaces.for_class(type(self), f"lti{os.getpid()}")
        old = ["link add rX index 500 type veth peer name rY", "link set rX up", "link set rY up",
               "addr add 10.90.0.2/24 dev rX", "route add default via 10.90.0.1 dev rX"]
        new = ["link del rX", "link add rX index 500 type veth peer name rY", "link set rX up", "link set rY up"]
        slowed = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=recvmsg",
                  "-e", "inject=recvmsg:delay_exit=100000", PROGRAM]
        wrong = []
        for k in range(10):
            build(namespace, old)
            with open(os.devnull, "rb") as no_input:
                run = subprocess.Popen(["ip", "netns", "exec", namespace.name, *slowed], stdin=no_input,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=traced_environment())
                time.sleep(0.15 + 0.1 * k)
                build(namespace, new)
                stdout, stderr = run.communicate(timeout=120)
            self.assertEqual(stderr, b"")
            quiet = run_without_input(namespace)
            if stdout != quiet.stdout:
                wrong.append(f"swapped at {0.15 + 0.1 * k:.2f} s: rX's gateway {gateways(stdout).get('rX')}")
            namespace.ip("link", "del", "rX")
        self.assertEqual(wrong, [])


FLOODER = textwrap.dedent("""
    import socket, struct, sys, time

    def message(kind, payload, port):
        return struct.pack("=IHHII", 16 + len(payload), kind, 2, 1, port) + payload

    def datagrams(how, port):
        if how == "large":
            return [bytes(200_000)] * 3
        # Forged ends, refusals and links, as if they were a dump's answers.
        forged = (message(3, struct.pack("=i", 0), port) + message(2, struct.pack("=i", -1) + bytes(16), port) +
                  message(16, bytes(16), port))
        return [forged * (8192 // len(forged))] * 50

    def send(sender, port, how):
        for datagram in datagrams(how, port):
            try:
                sender.sendto(datagram, socket.MSG_DONTWAIT, (port, 0))
            except OSError:
                pass

    def ports(own):
        with open("/proc/net/netlink") as table:
            rows = [line.split() for line in table.readlines()[1:]]
        return {int(row[2]) for row in rows if row[1] == "0" and int(row[2]) not in (0, own)}

    sender = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    sender.bind((0, 0))
    how, target = sys.argv[1], sys.argv[2]
    if target == "every-port":
        # Every route socket of the namespace, again and again, for the seconds given.
        own, end = sender.getsockname()[0], time.monotonic() + float(sys.argv[3])
        while time.monotonic() < end:
            for port in ports(own):
                send(sender, port, how)
            time.sleep(0.005)
    else:
        send(sender, int(target), how)
""")


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class FloodedPort(unittest.TestCase):
    """A root process of the namespace sends datagrams to the program's
    netlink port until its queue is full: the kernel then refuses the next
    answer or the dump itself (ENOBUFS). The program's first channel is
    bound to its process id, which anyone can guess; each send of its is
    held back 300 ms by strace, so that the flood is in place first."""

    @classmethod
    def setUpClass(cls):
        cls.namespace = namespaces.for_class(cls, f"ltf{os.getpid()}")
        build(cls.namespace, ["link add f0 type veth peer name f1", "link set f0 up", "link set f1 up",
                              "addr add 10.81.0.2/24 dev f0", "route add default via 10.81.0.1"])
        cls.quiet = run_without_input(cls.namespace).stdout

    def flooded_run(self, delay, flooders):
        """The run, under strace's delay of every send (`delay` µs), its
        process found and flooded by `flooders(pid)`, each a flooder's
        arguments."""
        slowed = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=sendto",
                  "-e", f"inject=sendto:delay_enter={delay}", PROGRAM]
        with open(os.devnull, "rb") as no_input:
            run = subprocess.Popen(["ip", "netns", "exec", self.namespace.name, *slowed], stdin=no_input,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=traced_environment())
            pid = None
            for _ in range(500):
                children = subprocess.run(["pgrep", "-P", str(run.pid)], capture_output=True, text=True).stdout.split()
                if children:
                    pid = int(children[0])
                    break
                time.sleep(0.002)
            senders = [subprocess.Popen(["ip", "netns", "exec", self.namespace.name, sys.executable, "-c", FLOODER,
                                         *arguments]) for arguments in flooders(pid)]
            for sender in senders:
                sender.wait(timeout=120)
            stdout, stderr = run.communicate(timeout=120)
        self.assertIsNotNone(pid, "the program was not seen")
        return run.returncode, stdout, stderr

    def test_a_flood_that_ends_changes_nothing(self):
        cases = [("three datagrams of 200 KB", lambda pid: [("large", str(pid))]),
                 ("two senders of 50 forged answers of 8 KB", lambda pid: [("forged", str(pid))] * 2)]
        for what, flooders in cases:
            with self.subTest(what):
                for _ in range(5):
                    status, stdout, stderr = self.flooded_run(300_000, flooders)
                    self.assertEqual((status, stderr.decode(errors="replace")), (0, ""))
                    self.assertEqual(stdout, self.quiet)

    def test_a_flood_that_never_ends_is_named(self):
        status, stdout, stderr = self.flooded_run(100_000, lambda pid: [("large", "every-port", "6")])
        self.assertEqual(status, 0)
        self.assertRegex(stderr.decode(errors="replace"),
                         r"\Alistadapters: [a-z ]+: its receive queue was kept full\n\Z")
        self.assertEqual(report.split_report(stdout)[3], "GetAdaptersInfo failed with error: 31")


if __name__ == "__main__":
    unittest.main(verbosity=2)
