#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: small, valid inputs of each kind."""

import os
import socket
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

NLM_F_MULTI = 2
NLMSG_ERROR, NLMSG_DONE = 2, 3
RTM_NEWLINK, RTM_NEWADDR, RTM_NEWROUTE, RTM_NEWNEXTHOP = 16, 20, 24, 104
IFLA_ADDRESS, IFLA_IFNAME, IFLA_LINKINFO, IFLA_IFALIAS = 1, 3, 18, 20
IFLA_INFO_KIND = 1
IFA_ADDRESS, IFA_LOCAL, IFA_CACHEINFO = 1, 2, 6
RTA_GATEWAY, RTA_OIF, RTA_PRIORITY, RTA_MULTIPATH, RTA_TABLE, RTA_NH_ID = 5, 4, 6, 9, 15, 30
NHA_ID, NHA_GROUP, NHA_OIF, NHA_GATEWAY = 1, 2, 5, 6


def align(data):
    return data + b"\0" * (-len(data) % 4)


def attr(kind, payload):
    return align(struct.pack("=HH", 4 + len(payload), kind) + payload)


def message(kind, fixed, attrs):
    body = fixed + b"".join(attrs)
    return struct.pack("=IHHII", 16 + len(body), kind, NLM_F_MULTI, 1, 0) + body


def ip(text):
    return socket.inet_aton(text)


def link(index, name, kind=None, alias=None, address=b"\x02\0\0\0\0\x01", hw_type=1):
    attrs = [attr(IFLA_IFNAME, name.encode() + b"\0")]
    if address:
        attrs.append(attr(IFLA_ADDRESS, address))
    if alias:
        attrs.append(attr(IFLA_IFALIAS, alias.encode() + b"\0"))
    if kind:
        attrs.append(attr(IFLA_LINKINFO, attr(IFLA_INFO_KIND, kind.encode() + b"\0")))
    return message(RTM_NEWLINK, struct.pack("=BxHiII", 0, hw_type, index, 1, 0), attrs)


def address(index, text, prefix, valid=0xFFFFFFFF):
    return message(RTM_NEWADDR, struct.pack("=BBBBI", socket.AF_INET, prefix, 0, 0, index),
                   [attr(IFA_ADDRESS, ip(text)), attr(IFA_LOCAL, ip(text)),
                    attr(IFA_CACHEINFO, struct.pack("=IIII", valid, valid, 1, 1))])


def route(oif, gateway, metric, table=254, nexthop=None):
    attrs = [attr(RTA_TABLE, struct.pack("=I", table)), attr(RTA_PRIORITY, struct.pack("=I", metric))]
    if gateway:
        attrs += [attr(RTA_GATEWAY, ip(gateway)), attr(RTA_OIF, struct.pack("=I", oif))]
    if nexthop:
        attrs.append(attr(RTA_NH_ID, struct.pack("=I", nexthop)))
    return message(RTM_NEWROUTE, struct.pack("=BBBBBBBBI", socket.AF_INET, 0, 0, 0, 254, 4, 0, 1, 0), attrs)


def nexthop(ident, oif=0, gateway=None, group=(), family=socket.AF_INET):
    attrs = [attr(NHA_ID, struct.pack("=I", ident))]
    if oif:
        attrs.append(attr(NHA_OIF, struct.pack("=I", oif)))
    if gateway:
        attrs.append(attr(NHA_GATEWAY, ip(gateway)))
    if group:
        attrs.append(attr(NHA_GROUP, b"".join(struct.pack("=IBBH", member, 1, 0, 0) for member in group)))
    return message(RTM_NEWNEXTHOP, struct.pack("=BBBBI", family, 0, 0, 0, 0), attrs)


def dump_end(error=0):
    return struct.pack("=IHHII", 20, NLMSG_DONE, NLM_F_MULTI, 1, 0) + struct.pack("=i", error)


def error_message(error):
    request = struct.pack("=IHHII", 16, RTM_NEWROUTE - 2, 0x301, 1, 0)
    return struct.pack("=IHHII", 16 + 4 + len(request), NLMSG_ERROR, 0, 1, 0) + struct.pack("=i", error) + request


def multipath_route(hops):
    nexthops = b""
    for ifindex, gateway in hops:
        inner = attr(RTA_GATEWAY, ip(gateway))
        nexthops += struct.pack("=HBBi", 8 + len(inner), 0, 0, ifindex) + inner
    return message(RTM_NEWROUTE, struct.pack("=BBBBBBBBI", socket.AF_INET, 0, 0, 0, 254, 4, 0, 1, 0),
                   [attr(RTA_TABLE, struct.pack("=I", 254)), attr(RTA_MULTIPATH, nexthops)])


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


write("netlink_messages", "links", link(2, "eth0") + link(3, "br0", "bridge", "uplink \u03a9")
      + link(4, "tun0", "tun", address=b"", hw_type=65534) + link(5, "ib0", address=bytes(range(20)), hw_type=32))
write("netlink_messages", "addresses", link(2, "eth0") + address(2, "10.1.0.5", 24)
      + address(2, "10.1.0.6", 24, 3600) + address(9, "10.9.0.1", 8))
write("netlink_messages", "routes", link(2, "eth0") + link(3, "eth1") + route(2, "10.1.0.1", 600)
      + route(2, "10.1.0.2", 100) + route(3, "10.2.0.1", 0, 100) + multipath_route([(2, "10.1.0.9"), (3, "10.2.0.9")]))
# Routes through nexthop objects: one nexthop, a group of two, a route the
# kernel's compatibility mode spells out beside its object, and the dump's end.
write("netlink_messages", "nexthops", link(2, "eth0") + link(3, "eth1") + route(0, None, 0, nexthop=7)
      + route(2, "10.1.0.1", 10, nexthop=9) + nexthop(5, 2, "10.1.0.5") + nexthop(6, 3, "10.2.0.6")
      + nexthop(7, group=(5, 6)) + nexthop(9, 2, "10.1.0.1") + nexthop(8, 3, family=socket.AF_INET6)
      + dump_end())
# A dump's end that carries an error, and an error in place of an answer.
write("netlink_messages", "dump_end_error", link(2, "eth0") + dump_end(-12))
write("netlink_messages", "error_answer", error_message(-95))
# A length past 2 GiB once made the message walk wrap round and never end.
write("netlink_messages", "huge_length", link(2, "eth0") + struct.pack("=IHHII", 0xFFFFFFFD, RTM_NEWLINK, 2, 1, 0))

# A lease reader's input: the name of its format (LeaseFormats), a line
# break, then the file's contents.
def lease(format, name, data):
    write("lease_readers", format + "_" + name, format.encode() + b"\n" + data)


lease("networkd", "good", b"# This is private data. Do not parse.\nADDRESS=192.0.2.50\n"
      b"NETMASK=255.255.255.0\nSERVER_ADDRESS=192.0.2.53\nLIFETIME=3600\n")
lease("networkd", "stale", b"ADDRESS=192.0.2.77\nSERVER_ADDRESS=192.0.2.53\n")

lease("dhclient", "good", b'lease {\n  interface "eth0";\n  fixed-address 192.0.2.50;\n'
      b'  option subnet-mask 255.255.255.0;\n  option dhcp-server-identifier 192.0.2.53;\n'
      b'  option domain-name "example.test";\n  renew 4 2026/12/24 10:00:00;\n}\n')
lease("dhclient", "two", b'default-duid "\\000\\001";\nlease {\n  interface "eth1";\n'
      b'  fixed-address 192.0.2.50;\n  option dhcp-server-identifier 198.51.100.1;\n}\n'
      b'lease {\n  interface "eth0";\n  fixed-address 192.0.2.50;\n  option dhcp-server-identifier 192.0.2.9;\n}\n')

# A server's string with escaped quotes once hid every lease after it.
lease("dhclient", "escaped_quotes", b'lease {\n  interface "eth0";\n  fixed-address 192.0.2.50;\n'
      b'  option root-path "\\"a\\\\\\"b\\"";\n  option dhcp-server-identifier 192.0.2.9;\n}\n'
      b'lease {\n  interface "e\\164h1";\n  fixed-address 192.0.2.51;\n}\n')
# Date fields out of range once overflowed the arithmetic on them.
lease("dhclient", "date_out_of_range", b'lease {\n  fixed-address 192.0.2.50;\n'
      b'  expire 4 2026/01/01 -999999999:00:00;\n}\nlease {\n  fixed-address 192.0.2.51;\n'
      b'  expire 4 9999/12/31 23:59:60;\n  option dhcp-lease-time 4294967295;\n}\n')
# Words outside any statement once piled up without bound.
lease("dhclient", "stray_words", b"a " * 4096 + b'lease { fixed-address 192.0.2.50; }\n')

# WINS servers (option 44), as dhclient keeps them.
lease("dhclient", "wins", b'lease {\n  interface "eth0";\n  fixed-address 192.0.2.50;\n'
      b'  option dhcp-server-identifier 192.0.2.9;\n  option netbios-name-servers 10.236.1.5,10.236.1.6;\n}\n')

# NetworkManager's device state, with its [dhcp4] section.
lease("networkmanager", "good", b"[device]\nstate=100\n\n[dhcp4]\ndhcp4.ip_address=192.0.2.50\n"
      b"dhcp4.dhcp_server_identifier=192.0.2.53\ndhcp4.expiry=1798110000\ndhcp4.dhcp_lease_time=600\n"
      b"dhcp4.netbios_name_servers=10.236.1.5 10.236.1.6\n")

bootp = bytearray(236)
bootp[0] = 2
bootp[16:20] = ip("192.0.2.50")
lease("dhcpcd", "good", bytes(bootp) + bytes([99, 130, 83, 99, 53, 1, 5, 0, 54, 4]) + ip("192.0.2.53")
      + bytes([51, 4, 0, 0, 14, 16, 255]))
# WINS servers (option 44) as dhcpcd stores them, and a length that is no list of addresses.
lease("dhcpcd", "wins", bytes(bootp) + bytes([99, 130, 83, 99, 53, 1, 5, 54, 4]) + ip("192.0.2.53")
      + bytes([44, 8]) + ip("10.236.1.5") + ip("10.236.1.6") + bytes([44, 6, 10, 236, 1, 5, 10, 236, 255]))

# Compiled hardware databases, as systemd-hwdb writes them, each after the
# modalias looked up in it.
def hwdb(source):
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "etc/udev/hwdb.d"))
        with open(os.path.join(root, "etc/udev/hwdb.d/seed.hwdb"), "w") as file:
            file.write(source)
        subprocess.run(["systemd-hwdb", "update", "--root", root], check=True)
        with open(os.path.join(root, "etc/udev/hwdb.bin"), "rb") as file:
            return file.read()


NAMES = ("pci:v0000F00D*\n ID_VENDOR_FROM_DATABASE=Vendor\n\n"
         "pci:v0000F00Dd0000BEEF*\n ID_MODEL_FROM_DATABASE=Card\n\n"
         "pci:v*d*sv*sd*bc02*\n ID_PCI_CLASS_FROM_DATABASE=Network controller\n\n"
         "sdio:c*v02D0*\n ID_VENDOR_FROM_DATABASE=SDIO Vendor\n\n"
         "sdio:c*v02D0dA9A6*\n ID_MODEL_FROM_DATABASE=Chip\n\n"
         "acme:v?0d[0-4]*\n ID_MODEL_FROM_DATABASE=Bracket\n")
write("hwdb_trie", "pci", b"pci:v0000F00Dd0000BEEF\0" + hwdb(NAMES))
write("hwdb_trie", "sdio", b"sdio:c07v02D0dA9A6\0" + hwdb(NAMES))
write("hwdb_trie", "bracket", b"acme:v10d3\0" + hwdb(NAMES))


# PCI ID files, each after the vendor's and the device's id looked up in it:
# a few vendors, and pages of them with a long list between, so that the
# search reads several pages and leaves out those inside the list.
def pci_ids(vendor, device, text):
    write("pci_ids", f"{vendor:04x}-{device:04x}", struct.pack(">HH", vendor, device) + text.encode())


SHORT = ("# pci.ids\n\n0001  SafeNet\n1af4  Red Hat, Inc.\n\t1000  Virtio network device\n"
         "\t\t1af4 0001  A subsystem\n\t1041  Virtio 1.0 network device\nC 02  Network controller\n\t00  Ethernet\n")
pci_ids(0x1af4, 0x1041, SHORT)
PAGES = "".join(f"{v:04x}  Vendor {v:04x}\n" + "".join(f"\t{d:04x}  Device {d:04x}\n" for d in range(v % 5))
                + ("".join(f"\t{d:04x}  Device\n\t\t{v:04x} {d:04x}  Subsystem\n" for d in range(400))
                   if v == 0x1100 else "")
                for v in range(0x1000, 0x1400, 4))
pci_ids(0x1104, 0x0003, PAGES)
pci_ids(0x1100, 0x018f, PAGES)
