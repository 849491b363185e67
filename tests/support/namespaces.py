"""Network namespaces that a test builds for itself and removes afterwards.

Only these namespaces and loopback carry test traffic."""

import ipaddress
import json
import os
import subprocess
import unittest


def require_root(test_case_class):
    """Namespaces need root; without it the tests say so, and CI fails."""
    if os.geteuid() == 0:
        return test_case_class
    reason = "needs root: it creates network namespaces"
    if os.environ.get("CI"):
        raise SystemExit(f"{test_case_class.__name__} {reason}, and CI runs as root")
    return unittest.skip(reason)(test_case_class)


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


class Namespace:
    def __init__(self, name):
        self.name = name
        subprocess.run(["ip", "netns", "delete", name], capture_output=True)
        run("ip", "netns", "add", name)
        self.ip("link", "set", "lo", "up")

    def ip(self, *args):
        return run("ip", "-n", self.name, *args).stdout

    def ip_json(self, *args):
        return json.loads(self.ip("-j", *args) or "[]")

    def exec_command(self, command, **kwargs):
        """Runs a command inside the namespace; returns the finished process."""
        return subprocess.run(["ip", "netns", "exec", self.name, *command], **kwargs)

    def delete(self):
        subprocess.run(["ip", "netns", "delete", self.name], capture_output=True)


def veth_pair(left, left_name, right, right_name):
    """A veth pair between two namespaces, both ends up."""
    run("ip", "link", "add", left_name, "netns", left.name, "type", "veth",
        "peer", "name", right_name, "netns", right.name)
    left.ip("link", "set", left_name, "up")
    right.ip("link", "set", right_name, "up")


def expected_adapters(namespace):
    """What the kernel says of each link but loopback: index, hardware
    address, first IPv4 address and mask, first default gateway."""
    links = namespace.ip_json("link", "show")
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
        adapters[index] = {
            "name": link["ifname"],
            "hardware": hardware_text(link.get("address", "")),
            "address": address,
            "mask": mask,
            "gateway": gateways[0]["gateway"] if gateways else "0.0.0.0",
        }
    return adapters


def hardware_text(address):
    """The kernel's aa:bb:cc as the report writes it: AA-BB-CC."""
    return address.upper().replace(":", "-")
