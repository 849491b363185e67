"""Network namespaces that a test builds for itself and removes afterwards.

Only these namespaces and loopback carry test traffic."""

import ipaddress
import json
import os
import subprocess
import unittest

from support import commands


def require_root(test_case_class):
    """Namespaces need root; without it the tests say so, and CI fails."""
    if os.geteuid() == 0:
        return test_case_class
    reason = "needs root: it creates network namespaces"
    if os.environ.get("CI"):
        raise SystemExit(f"{test_case_class.__name__} {reason}, and CI runs as root")
    return unittest.skip(reason)(test_case_class)


run = commands.run


class Namespace:
    def __init__(self, name):
        self.name = name
        subprocess.run(["ip", "netns", "delete", name], capture_output=True)
        run("ip", "netns", "add", name)
        try:
            self.ip("link", "set", "lo", "up")
        except BaseException:
            self.delete()
            raise

    def ip(self, *args):
        return run("ip", "-n", self.name, *args).stdout

    def ip_json(self, *args):
        return json.loads(self.ip("-j", *args) or "[]")

    def exec_command(self, command, **kwargs):
        """Runs a command inside the namespace; returns the finished process."""
        return subprocess.run(["ip", "netns", "exec", self.name, *command], **kwargs)

    def delete(self):
        subprocess.run(["ip", "netns", "delete", self.name], capture_output=True)


def for_class(test_class, name, kind=None):
    """A namespace (or a Topology, as `kind`) for a test class's cases,
    removed after the last of them, also when a later step of the class's
    set-up fails."""
    namespace = (kind or Namespace)(name)
    test_class.addClassCleanup(namespace.delete)
    return namespace


def veth_pair(left, left_name, right, right_name):
    """A veth pair between two namespaces, both ends up."""
    run("ip", "link", "add", left_name, "netns", left.name, "type", "veth",
        "peer", "name", right_name, "netns", right.name)
    left.ip("link", "set", left_name, "up")
    right.ip("link", "set", right_name, "up")


# The report's type text of the link types the tests make.
TYPE_TEXTS = {"ether": "Ethernet", "none": "Other", "ppp": "PPP", "fddi": "FDDI"}

INFINITE_LIFETIME = 4294967295


def expected_adapters(namespace):
    """What the kernel says of each link but loopback, as the report should
    show it: name, description, hardware address, type, first IPv4 address
    and mask, lowest-metric default gateway, DHCP state."""
    links = namespace.ip_json("-d", "link", "show")
    addresses = {entry["ifindex"]: entry for entry in namespace.ip_json("-4", "addr", "show")}
    routes = namespace.ip_json("-4", "route", "show", "default")
    adapters = {}
    for link in links:
        if link.get("link_type") == "loopback":
            continue
        index = link["ifindex"]
        v4 = [a for a in addresses.get(index, {}).get("addr_info", []) if a.get("family") == "inet"]
        gateways = sorted((r for r in routes if r.get("dev") == link["ifname"] and "gateway" in r),
                          key=lambda r: r.get("metric", 0))
        address, mask = "0.0.0.0", "0.0.0.0"
        if v4:
            address = v4[0]["local"]
            mask = str(ipaddress.IPv4Network(f"0.0.0.0/{v4[0]['prefixlen']}").netmask)
        # DHCP's when any address has a finite lifetime, as DHCP clients set
        # them; these namespaces hold no lease files.
        leased = any(a.get("valid_life_time", INFINITE_LIFETIME) != INFINITE_LIFETIME for a in v4)
        adapters[index] = {
            "name": link["ifname"],
            "description": link.get("ifalias") or link_kind(link.get("linkinfo", {})) or None,
            "hardware": hardware_text(link.get("address", "")) if link.get("address") else "00",
            "type": TYPE_TEXTS.get(link.get("link_type")),
            "address": address,
            "mask": mask,
            "gateway": gateways[0]["gateway"] if gateways else "0.0.0.0",
            "dhcp": "Yes" if leased else "No",
            "addresses": len(v4),
            "gateways": len(gateways),
        }
    return adapters


def link_kind(linkinfo):
    """The kind as ip -d link tells it: a tun device in tap mode is a tap."""
    kind = linkinfo.get("info_kind")
    if kind == "tun" and linkinfo.get("info_data", {}).get("type") == "tap":
        return "tap"
    return kind


def required_size(adapters):
    """The buffer the query asks for: a record each, and an entry for each
    further address and gateway."""
    further = sum(max(a["addresses"] - 1, 0) + max(a["gateways"] - 1, 0) for a in adapters.values())
    return 640 * len(adapters) + 40 * further


def hardware_text(address):
    """The kernel's aa:bb:cc as the report writes it: AA-BB-CC."""
    return address.upper().replace(":", "-")


class Topology:
    """A host namespace with many kinds of link, and a peer namespace at the
    far end of its veth pairs:
    - uplink0: veth, a primary and a secondary address, default route metric 100
    - lan0, lan1, lan2: veth with addresses that have a lifetime (as DHCP
      clients set them), lan0 with two default routes, metrics 50 and 200
    - br0: a bridge with an alias; tun0: a tun device with no hardware
      address; tap0: a tun device in tap mode; vxlan0: a vxlan link; quiet0:
      veth with no address
    - macvlan0: a macvlan link on uplink0, with an address of its own
    - mixed0: veth whose first address is static and whose second has a
      lifetime, so only a rule that looks past the first calls it DHCP's"""

    def __init__(self, tag):
        self.host = Namespace(f"{tag}-host")
        try:
            self.peer = Namespace(f"{tag}-peer")
        except BaseException:
            self.host.delete()
            raise
        try:
            self.build()
        except BaseException:
            self.delete()
            raise

    def build(self):
        host, peer = self.host, self.peer

        veth_pair(host, "uplink0", peer, "router0")
        host.ip("addr", "add", "10.232.1.2/24", "dev", "uplink0")
        host.ip("addr", "add", "10.232.1.3/24", "dev", "uplink0")
        peer.ip("addr", "add", "10.232.1.1/24", "dev", "router0")
        host.ip("route", "add", "default", "via", "10.232.1.1", "dev", "uplink0", "metric", "100")

        for n in range(3):
            veth_pair(host, f"lan{n}", peer, f"lanpeer{n}")
            host.ip("addr", "add", f"10.232.1{n}.2/24", "dev", f"lan{n}",
                    "valid_lft", "3600", "preferred_lft", "1800")
        host.ip("route", "add", "default", "via", "10.232.10.200", "dev", "lan0", "metric", "200")
        host.ip("route", "add", "default", "via", "10.232.10.1", "dev", "lan0", "metric", "50")

        host.ip("link", "add", "br0", "type", "bridge")
        host.ip("link", "set", "br0", "alias", "test bridge \u03a9")
        host.ip("link", "set", "br0", "up")
        host.ip("addr", "add", "10.232.3.1/24", "dev", "br0")

        run("ip", "-n", host.name, "tuntap", "add", "dev", "tun0", "mode", "tun")
        host.ip("addr", "add", "10.232.4.1/24", "dev", "tun0")
        run("ip", "-n", host.name, "tuntap", "add", "dev", "tap0", "mode", "tap")

        host.ip("link", "add", "vxlan0", "type", "vxlan", "id", "42", "dstport", "4789",
                "local", "10.232.1.2", "dev", "uplink0")
        host.ip("addr", "add", "10.232.5.1/24", "dev", "vxlan0")

        veth_pair(host, "quiet0", peer, "quietpeer0")

        host.ip("link", "add", "macvlan0", "link", "uplink0", "type", "macvlan", "mode", "bridge")
        host.ip("link", "set", "macvlan0", "up")
        host.ip("addr", "add", "10.232.7.2/24", "dev", "macvlan0")

        veth_pair(host, "mixed0", peer, "mixedpeer0")
        host.ip("addr", "add", "10.232.6.2/24", "dev", "mixed0")
        host.ip("addr", "add", "10.232.6.3/24", "dev", "mixed0", "valid_lft", "3600", "preferred_lft", "1800")

    def delete(self):
        self.host.delete()
        self.peer.delete()
