"""The native program on routers and multi-homed hosts, in network namespaces
the test builds: a routing table big enough to fill many dump messages, a
route daemon's churn of other prefixes, and policy routing (rules that look
up tables of their own)."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report, routes  # noqa: E402
from support.program import run_without_input  # noqa: E402

EMULATED = os.environ.get("LISTADAPTERS_EMULATED")
# Emulated machines whose byte order is not this host's.
BIG_ENDIAN = ("s390x", "ppc64", "mips", "sparc64")
NO_RULES_UNDER_QEMU = ("qemu-user does not pass rule requests to the kernel (EOPNOTSUPP): "
                       "there only the main table is read")


def run_tool(namespace):
    """A run of a router's: its tables take longer to build than to read."""
    return run_without_input(namespace, timeout=120)


class Router:
    """A namespace with two links, r0 (10.250.0.2/24) and r1 (10.251.0.2/24),
    the two ends of one veth pair."""

    def __init__(self, tag):
        self.namespace = namespaces.Namespace(tag)
        try:
            self.namespace.ip("link", "add", "r0", "type", "veth", "peer", "name", "r1")
            for link, subnet in (("r0", "10.250.0"), ("r1", "10.251.0")):
                self.namespace.ip("link", "set", link, "up")
                self.namespace.ip("addr", "add", f"{subnet}.2/24", "dev", link)
        except BaseException:
            self.namespace.delete()
            raise

    def ip(self, *args):
        return self.namespace.ip(*args)

    def report(self):
        """The run's bytes, the size it asked for and its blocks by name; a
        run that is not whole fails."""
        finished = run_tool(self.namespace)
        if finished.returncode != 0 or finished.stderr:
            raise AssertionError(f"status {finished.returncode}: {finished.stderr.decode(errors='replace')}")
        _, required, blocks, failure = report.split_report(finished.stdout)
        if failure is not None:
            raise AssertionError(failure)
        return finished.stdout, required, {b["Adapter Name"]: b for b in blocks}

    def delete(self):
        self.namespace.delete()


@namespaces.require_root
class BigTables(unittest.TestCase):
    """Tens of thousands of routes to other prefixes, in the main table and in
    a rule's table: the same default routes as with a small table."""

    @classmethod
    def setUpClass(cls):
        cls.router = Router(f"lrb{os.getpid()}")
        cls.addClassCleanup(cls.router.delete)
        cls.router.ip("route", "add", "default", "via", "10.250.0.1", "dev", "r0", "metric", "100")
        cls.router.ip("route", "add", "default", "via", "10.250.0.9", "dev", "r0", "metric", "200")
        if not EMULATED:
            cls.router.ip("rule", "add", "from", "10.251.0.2", "lookup", "100")
            cls.router.ip("route", "add", "default", "via", "10.251.0.1", "dev", "r1", "table", "100")
        cls.small = cls.router.report()
        routes.load_routes(cls.router.namespace.name, 50_000, "10.250.0.1")
        routes.load_routes(cls.router.namespace.name, 50_000, "10.251.0.1", table="100")

    def test_the_same_report_as_with_a_small_table(self):
        raw, required, blocks = self.router.report()
        self.assertEqual(raw, self.small[0])
        self.assertEqual(blocks["r0"]["Gateway"], "10.250.0.1")
        # r0's two default routes: one further gateway entry.
        self.assertEqual(required, 2 * 640 + 40)
        if not EMULATED:
            self.assertEqual(blocks["r1"]["Gateway"], "10.251.0.1")


@namespaces.require_root
class Churn(unittest.TestCase):
    """A route daemon replaces and withdraws routes to other prefixes while
    the program runs: every run is whole, and the same as a quiet one."""

    @classmethod
    def setUpClass(cls):
        cls.router = Router(f"lrc{os.getpid()}")
        cls.addClassCleanup(cls.router.delete)
        cls.router.ip("route", "add", "default", "via", "10.250.0.1", "dev", "r0")
        routes.load_routes(cls.router.namespace.name, 5_000, "10.250.0.1")
        cls.quiet = cls.router.report()[0]

    def test_every_run_is_whole_under_churn(self):
        if EMULATED in BIG_ENDIAN:
            self.skipTest("qemu-user hands the change watch's socket filter to the kernel unconverted: on a "
                          "big-endian guest it sees the host's byte order and keeps every route change")
        for table, rate in (("main", 1000), ("main", 10_000), ("100", 1000)):
            with self.subTest(table=table, rate=rate), \
                    routes.Churn(self.router.namespace.name, rate, "10.251.0.1", table=table) as churn:
                for _ in range(10):
                    self.assertEqual(self.router.report()[0], self.quiet)
            self.assertGreater(churn.fed, 0, "no churn was fed")


@namespaces.require_root
class PolicyRouting(unittest.TestCase):
    """Rules that look up tables of their own, as a cloud guest agent sets
    them for a second network card."""

    def setUp(self):
        self.router = Router(f"lrp{os.getpid()}")
        self.addCleanup(self.router.delete)

    def test_only_the_default_rules_read_the_main_table_as_before(self):
        self.router.ip("route", "add", "default", "via", "10.250.0.1", "dev", "r0")
        # A table no rule looks up is not the kernel's to use.
        self.router.ip("route", "add", "default", "via", "10.251.0.1", "dev", "r1", "table", "100")
        _, _, blocks = self.router.report()
        expected = namespaces.expected_adapters(self.router.namespace)
        self.assertEqual({name: block["Gateway"] for name, block in blocks.items()},
                         {adapter["name"]: adapter["gateway"] for adapter in expected.values()})
        self.assertEqual(blocks["r1"]["Gateway"], "0.0.0.0")

    def test_a_default_route_only_in_a_rules_table(self):
        if EMULATED:
            self.skipTest(NO_RULES_UNDER_QEMU)
        self.router.ip("rule", "add", "from", "10.251.0.2", "lookup", "100")
        self.router.ip("route", "add", "default", "via", "10.251.0.1", "dev", "r1", "table", "100")
        _, _, blocks = self.router.report()
        self.assertEqual(blocks["r1"]["Gateway"], "10.251.0.1")
        self.assertEqual(blocks["r0"]["Gateway"], "0.0.0.0")

    def test_two_links_each_in_a_table_of_its_own(self):
        if EMULATED:
            self.skipTest(NO_RULES_UNDER_QEMU)
        for link, subnet, table in (("r0", "10.250.0", "101"), ("r1", "10.251.0", "102")):
            self.router.ip("rule", "add", "from", f"{subnet}.2", "lookup", table)
            self.router.ip("route", "add", "default", "via", f"{subnet}.1", "dev", link, "table", table)
        _, required, blocks = self.router.report()
        self.assertEqual(blocks["r0"]["Gateway"], "10.250.0.1")
        self.assertEqual(blocks["r1"]["Gateway"], "10.251.0.1")
        self.assertEqual(required, 2 * 640)

    def test_a_gateway_in_the_main_table_and_a_rules_table_is_listed_once(self):
        if EMULATED:
            self.skipTest(NO_RULES_UNDER_QEMU)
        self.router.ip("rule", "add", "priority", "100", "from", "10.250.0.2", "lookup", "100")
        self.router.ip("route", "add", "default", "via", "10.250.0.1", "dev", "r0")
        self.router.ip("route", "add", "default", "via", "10.250.0.1", "dev", "r0", "table", "100")
        self.router.ip("route", "add", "default", "via", "10.250.0.7", "dev", "r0", "metric", "50")
        _, required, blocks = self.router.report()
        # The rule's table comes first, at priority 100; main's other gateway after it.
        self.assertEqual(blocks["r0"]["Gateway"], "10.250.0.1")
        self.assertEqual(required, 2 * 640 + 40)

    def test_nexthop_objects_in_a_rules_table(self):
        if EMULATED:
            self.skipTest(NO_RULES_UNDER_QEMU)
        self.router.ip("nexthop", "add", "id", "30", "via", "10.251.0.1", "dev", "r1")
        self.router.ip("rule", "add", "from", "10.251.0.2", "lookup", "100")
        self.router.ip("route", "add", "default", "nhid", "30", "table", "100")
        _, _, blocks = self.router.report()
        self.assertEqual(blocks["r1"]["Gateway"], "10.251.0.1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
