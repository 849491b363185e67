"""The worlds the benchmark measures in: namespaces of veth links in two
layouts, a router's namespace with a large routing table, and mount
namespaces whose lease folders and hardware databases are the case's own."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import routes  # noqa: E402


def address_of(i):
    return f"10.{100 + i // 250}.{i % 250}"


def delete_namespace(name):
    subprocess.run(["ip", "netns", "delete", name], capture_output=True)


def make_namespace(name, layout, count, dhcp=False):
    """`count` adapters in namespace `name`; with `dhcp`, the addressed half
    carry a lifetime and the text of their dhclient leases is returned."""
    for namespace in (name, f"{name}-peers"):
        delete_namespace(namespace)
    subprocess.run(["ip", "netns", "add", name], check=True)
    leases = []
    with tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
        batch.write("link set lo up\n")
        if layout == "apart":
            subprocess.run(["ip", "netns", "add", f"{name}-peers"], check=True)
            for i in range(count):
                batch.write(f"link add bench{i} type veth peer name peer{i} netns {name}-peers\n")
                batch.write(f"link set bench{i} up\n")
                batch.write(f"addr add {address_of(i)}.1/24 dev bench{i}\n")
        else:
            for i in range(max(count // 2, 1)):
                batch.write(f"link add bench{i} type veth peer name peer{i}\n")
                batch.write(f"link set bench{i} up\n")
                lifetime = " valid_lft 86400 preferred_lft 86400" if dhcp else ""
                batch.write(f"addr add {address_of(i)}.2/24 dev bench{i}{lifetime}\n")
                leases.append(
                    f'lease {{\n  interface "bench{i}";\n  fixed-address {address_of(i)}.2;\n'
                    f'  option subnet-mask 255.255.255.0;\n  option routers {address_of(i)}.1;\n'
                    f'  option dhcp-lease-time 86400;\n  option domain-name-servers {address_of(i)}.1;\n'
                    f'  option dhcp-server-identifier {address_of(i)}.1;\n  renew 4 2099/12/24 10:00:00;\n'
                    f'  rebind 4 2099/12/24 20:00:00;\n  expire 4 2099/12/25 10:00:00;\n}}\n')
        batch.write(f"route add default via {address_of(0)}.254 dev bench0\n")
        batch.flush()
        subprocess.run(["ip", "-n", name, "-batch", batch.name], check=True)
    return "".join(leases)


# Where DHCP clients keep their leases: hidden in every namespace case, so the
# tool reads the case's leases only, never the machine's.
LEASE_FOLDERS = ("/var/lib", "/var/db", "/run/systemd/netif", "/run/NetworkManager")


class MountNamespace:
    """A mount namespace that lasts until removed, with `hidden` folders under
    empty mounts; with `leases`, one dhclient lease file of that text in the
    lease folders, which are hidden too."""

    def __init__(self, hidden=LEASE_FOLDERS, leases=None):
        self.folder = tempfile.mkdtemp(prefix="listadapters-bench-")
        try:
            subprocess.run(["mount", "--bind", self.folder, self.folder], check=True)
            subprocess.run(["mount", "--make-private", self.folder], check=True)
            self.path = os.path.join(self.folder, "mnt")
            open(self.path, "w").close()
            script = "".join(f"[ ! -e {folder} ] || mount -t tmpfs tmpfs {folder}; " for folder in hidden)
            if leases is not None:
                with open(os.path.join(self.folder, "leases"), "w") as f:
                    f.write(leases)
                script += (f"mkdir -p /var/lib/dhcp && cp {self.folder}/leases /var/lib/dhcp/dhclient.leases")
            subprocess.run(["unshare", f"--mount={self.path}", "sh", "-c", script or "true"], check=True)
            self.size = len(leases or "")
        except BaseException:
            self.remove()
            raise

    def remove(self):
        subprocess.run(["umount", os.path.join(self.folder, "mnt")], capture_output=True)
        subprocess.run(["umount", self.folder], capture_output=True)
        subprocess.run(["rm", "-rf", self.folder])


def adapters_of(layout, count):
    """How many adapters the report lists, and how many IPv4 addresses ip
    -4 addr shows (loopback's among them)."""
    if layout == "apart":
        return count, count + 1
    pairs = max(count // 2, 1)
    return 2 * pairs, pairs + 1


def make_router(name, count):
    """A router's namespace: two links, a default route through one of them,
    and `count` routes to other prefixes in the main table and in table 100."""
    delete_namespace(name)
    subprocess.run(["ip", "netns", "add", name], check=True)
    with tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
        batch.write("link set lo up\nlink add r0 type veth peer name r1\nlink set r0 up\nlink set r1 up\n"
                    "addr add 10.250.0.2/24 dev r0\naddr add 10.251.0.2/24 dev r1\n"
                    "route add default via 10.250.0.1 dev r0\n")
        batch.flush()
        subprocess.run(["ip", "-n", name, "-batch", batch.name], check=True)
    if count:
        routes.load_routes(name, count // 2, "10.250.0.1")
        routes.load_routes(name, count - count // 2, "10.251.0.1", table="100")
