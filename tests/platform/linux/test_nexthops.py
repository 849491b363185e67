"""The native program on routes managed through nexthop objects, with the
kernel's compatibility mode off and on, in network namespaces the test
builds."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.program import run_without_input  # noqa: E402


class NexthopRoutes:
    """Routes managed through nexthop objects, as routers keep them: a group
    of two nexthops at metric 50, one nexthop at metric 100. With the
    kernel's compatibility mode off the route dump names the nexthop and no
    gateway; on (the kernel's default) it spells the paths out too. Each
    gateway comes once either way."""

    COMPAT_MODE = None

    @classmethod
    def setUpClass(cls):
        cls.host = namespaces.for_class(cls, f"lnh{cls.COMPAT_MODE}{os.getpid()}")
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
