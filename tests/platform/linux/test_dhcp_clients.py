"""The native program beside real DHCP clients (ISC dhclient, dhcpcd) and a
real DHCP server (dnsmasq), in network namespaces the test builds."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.program import PROGRAM  # noqa: E402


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
        cls.server = namespaces.for_class(cls, f"{tag}-srv")
        cls.host = namespaces.for_class(cls, f"{tag}-host")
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
