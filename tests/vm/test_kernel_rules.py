"""The rules the simulated kernel plays for each version
(tests/platform/linux/kernel/SimulatedKernel.h's KernelRules, each rule
beside the kernel function it follows in SimulatedDumps.cpp), held against
the kernel this runs on: in each guest of tests/vm/, Debian 12's 6.1 and
Debian 13's 6.12 among them, and on this machine's own.

- How a link dump walks: 6.1 by the hash of the index (256 buckets, each
  newest first); 6.6 and later by index.
- Which dumps end in an answer of their own, holding only NLMSG_DONE:
  links, addresses and routes on every version, rules on 6.1 only;
  nexthops never."""

import os
import platform
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import namespaces  # noqa: E402

NLMSG_DONE, NLM_F_REQUEST, NLM_F_DUMP = 3, 0x1, 0x300
RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE, RTM_GETRULE, RTM_GETNEXTHOP = 18, 22, 26, 34, 106
DUMPS = {"links": (RTM_GETLINK, 16), "addresses": (RTM_GETADDR, 8), "routes": (RTM_GETROUTE, 12),
         "rules": (RTM_GETRULE, 12), "nexthops": (RTM_GETNEXTHOP, 8)}


def rules_of_this_kernel():
    """The simulated kernel's rule set for the running kernel's version."""
    version = tuple(int(part) for part in platform.release().split("-")[0].split("+")[0].split(".")[:2])
    return "Linux6_1" if version < (6, 6) else "Linux6_12"


# Each rule set's dumps that end in an answer of their own.
ENDS_APART = {
    "Linux6_1": {"links", "addresses", "routes", "rules"},
    "Linux6_12": {"links", "addresses", "routes"},
}


def last_answer(kind):
    """The message types of a dump's last answer, dumped in the namespace
    this runs in (AF_INET, or AF_UNSPEC for links and nexthops)."""
    request, header = DUMPS[kind]
    family = socket.AF_INET if kind in ("addresses", "routes", "rules") else socket.AF_UNSPEC
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE) as channel:
        payload = bytes([family]) + bytes(header - 1)
        channel.send(struct.pack("=IHHII", 16 + len(payload), request, NLM_F_REQUEST | NLM_F_DUMP, 1, 0) + payload)
        while True:
            answer = channel.recv(1 << 16)
            types, at = [], 0
            while at + 16 <= len(answer):
                length, kind_of = struct.unpack_from("=IH", answer, at)
                types.append(kind_of)
                at += (length + 3) & ~3
            if NLMSG_DONE in types:
                return types


@namespaces.require_root
class KernelRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.namespace = namespaces.for_class(cls, f"lkr{os.getpid()}")
        # Three links of bucket 44 (300, 44 and 556, made in that order),
        # their peers in bucket 20; an address, a route and a nexthop object.
        for n, index in enumerate((300, 44, 556), 1):
            cls.namespace.ip("link", "add", f"k{n}", "index", str(index), "type", "veth",
                             "peer", "name", f"k{n}p", "index", str(1000 + index))
            cls.namespace.ip("link", "set", f"k{n}", "up")
            cls.namespace.ip("link", "set", f"k{n}p", "up")
        cls.namespace.ip("addr", "add", "10.77.0.2/24", "dev", "k1")
        cls.namespace.ip("nexthop", "add", "id", "7", "via", "10.77.0.1", "dev", "k1")
        cls.namespace.ip("route", "add", "default", "nhid", "7")
        cls.rules = rules_of_this_kernel()

    def test_the_link_dump_walks_as_modelled(self):
        order = [link["ifname"] for link in self.namespace.ip_json("link", "show") if link["ifname"] in ("k1", "k2", "k3")]
        # 6.1: bucket 44 newest first (556, 44, 300); later: by index (44, 300, 556).
        expected = {"Linux6_1": ["k3", "k2", "k1"], "Linux6_12": ["k2", "k1", "k3"]}[self.rules]
        self.assertEqual(order, expected, f"{platform.release()} played as {self.rules}")

    def test_each_dump_ends_where_modelled(self):
        finished = self.namespace.exec_command([sys.executable, __file__, "--last-answers"], capture_output=True,
                                               text=True, timeout=60)
        self.assertEqual(finished.returncode, 0, finished.stderr)
        apart = set()
        for line in finished.stdout.splitlines():
            kind, types = line.split(" ", 1)
            if types.split() == [str(NLMSG_DONE)]:
                apart.add(kind)
        self.assertEqual(apart, ENDS_APART[self.rules], f"{platform.release()} played as {self.rules}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--last-answers"]:
        for each in DUMPS:
            print(each, " ".join(str(t) for t in last_answer(each)))
    else:
        unittest.main(verbosity=2)
