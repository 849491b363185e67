#!/usr/bin/env python3
"""Times the native tool against `ip -4 addr` on the same adapters, the two
interleaved run by run, and prints medians: wall time, processor time
(schedstat, nanoseconds), its user and system parts (the kernel's
split of that time, sampled at clock ticks), peak memory, the
ratio of the tool's wall time to ip's, and the growth from 2000 to 4000
adapters. Two layouts of veth links:
- apart: each link's peer in another namespace, every link addressed;
- pairs: both ends of each pair in one namespace, one end addressed.
Then the DHCP workload: the pairs layout at 4000 adapters, half of them with
a DHCP lifetime and their leases in one dhclient lease file, beside the same
adapters without DHCP. Then the machine's own adapters, where real hardware
is named from its databases: as installed, without udev's hardware database
(as in a container), and without either database. Needs root. Prints
figures; asserts nothing."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = f"labench{os.getpid()}"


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


class MountNamespace:
    """A mount namespace that lasts until removed, with the lease folders on
    a tmpfs of its own holding one dhclient lease file; or, given `hidden`,
    with those folders hidden under empty mounts instead."""

    def __init__(self, leases="", hidden=()):
        self.folder = tempfile.mkdtemp(prefix="listadapters-bench-")
        subprocess.run(["mount", "--bind", self.folder, self.folder], check=True)
        subprocess.run(["mount", "--make-private", self.folder], check=True)
        self.path = os.path.join(self.folder, "mnt")
        open(self.path, "w").close()
        with open(os.path.join(self.folder, "leases"), "w") as f:
            f.write(leases)
        if hidden:
            script = "; ".join(f"[ ! -e {folder} ] || mount -t tmpfs tmpfs {folder}" for folder in hidden)
        else:
            script = (f"mount -t tmpfs tmpfs /var/lib && mkdir -p /var/lib/dhcp && "
                      f"cp {self.folder}/leases /var/lib/dhcp/dhclient.leases")
        subprocess.run(["unshare", f"--mount={self.path}", "sh", "-c", script], check=True)
        self.size = len(leases)

    def remove(self):
        subprocess.run(["umount", self.path], capture_output=True)
        subprocess.run(["umount", self.folder], capture_output=True)
        subprocess.run(["rm", "-rf", self.folder])


# The machine's own network namespace (the benchmark's), in place of one it makes.
MACHINE = None


def entering(namespace, mount):
    """nsenter's command line for the namespace and the mount namespace;
    nothing for the machine's own, where the command runs as it is."""
    if namespace is MACHINE:
        return []
    enter = ["nsenter", f"--net=/run/netns/{namespace}"]
    if mount is not None:
        enter.append(f"--mount={mount.path}")
    return enter


def measure(namespace, command, mount=None):
    """One run: wall, processor, user and system seconds. The process is
    nsenter, which becomes the command itself (exec, the same process)."""
    enter = entering(namespace, mount)
    with open(os.devnull, "rb") as no_input, open(os.devnull, "wb") as no_output:
        start = time.perf_counter()
        process = subprocess.Popen([*enter, "--", *command] if enter else command, stdin=no_input, stdout=no_output)
        # Ended but not yet reaped, its schedstat still readable.
        os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        wall = time.perf_counter() - start
        with open(f"/proc/{process.pid}/schedstat") as f:
            processor = int(f.read().split()[0]) / 1e9
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise RuntimeError(f"{command} failed in {namespace}")
    return wall, processor, usage.ru_utime, usage.ru_stime


def peak_memory(namespace, command, mount=None):
    """Peak resident memory in KiB, from GNU time: a child of this Python
    process would carry the interpreter's own peak in its figure."""
    enter = entering(namespace, mount)
    with open(os.devnull, "rb") as no_input, open(os.devnull, "wb") as no_output, \
            tempfile.NamedTemporaryFile("r") as peak:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, *([*enter, "--"] if enter else []), *command],
                       stdin=no_input, stdout=no_output, check=True)
        return int(peak.read().split()[-1])


def compare(runs, contenders):
    """Runs each (label, namespace, command, mount) in turn, round after
    round, the order turned each round; gives medians per label."""
    for _, namespace, command, mount in contenders:
        measure(namespace, command, mount)  # warm caches on every side alike
    samples = {label: [] for label, *_ in contenders}
    for round_ in range(runs):
        order = contenders if round_ % 2 == 0 else list(reversed(contenders))
        for label, namespace, command, mount in order:
            samples[label].append(measure(namespace, command, mount))
    result = {}
    for label, namespace, command, mount in contenders:
        columns = list(zip(*samples[label]))
        result[label] = [statistics.median(c) for c in columns] + [peak_memory(namespace, command, mount)]
    return result


HEADER = (f"{'layout':>10} {'adapters':>8} {'':>10} {'wall ms':>8} {'cpu ms':>7} {'user ms':>8} {'sys ms':>7} "
          f"{'peak KiB':>9} {'ratio':>6}")


def row(layout, count, label, figures, ratio=None):
    wall, cpu, user, system, peak = figures
    ratio_text = f"{ratio:6.2f}" if ratio is not None else ""
    print(f"{layout:>10} {count:>8} {label:>10} {wall * 1000:8.2f} {cpu * 1000:7.2f} {user * 1000:8.2f} "
          f"{system * 1000:7.2f} {peak:9} {ratio_text}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "..", "build", "linux", "listadapters"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--machine-runs", type=int, default=60)
    parser.add_argument("--machine-only", action="store_true", help="only the machine's own adapters")
    parser.add_argument("--machine-case", help=argparse.SUPPRESS)
    parser.add_argument("--sizes", type=int, nargs="*", default=[2, 200, 2000, 4000])
    parser.add_argument("--layouts", nargs="*", default=["apart", "pairs"])
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("the benchmark needs root: it creates network namespaces")
    tool = os.path.abspath(args.tool)
    if args.machine_case:
        machine_case(tool, args.machine_runs, args.machine_case)
        return
    if args.machine_only:
        machine_row(tool, args.machine_runs)
        return

    print(f"medians of {args.runs} interleaved runs; ratio: the tool's wall time over ip -4 addr's")
    print(HEADER)
    for layout in args.layouts:
        walls = {}
        for count in args.sizes:
            name = f"{BENCH}-{layout}-{count}"
            try:
                make_namespace(name, layout, count)
                medians = compare(args.runs, [("tool", name, [tool], None), ("ip -4 addr", name, ["ip", "-4", "addr"], None)])
            finally:
                delete_namespace(name)
                delete_namespace(f"{name}-peers")
            walls[count] = medians["tool"][0]
            row(layout, count, "tool", medians["tool"], medians["tool"][0] / medians["ip -4 addr"][0])
            row(layout, count, "ip -4 addr", medians["ip -4 addr"])
        if 2000 in walls and 4000 in walls:
            print(f"{layout:>7} growth of the tool's wall time from 2000 to 4000 adapters: {walls[4000] / walls[2000]:.2f}x")

    count = 4000
    plain, leased = f"{BENCH}-plain", f"{BENCH}-dhcp"
    made = []
    try:
        make_namespace(plain, "pairs", count)
        leases = make_namespace(leased, "pairs", count, dhcp=True)
        made.append(MountNamespace(leases))
        made.append(MountNamespace())
        mount, empty = made
        medians = compare(args.runs, [("no DHCP", plain, [tool], empty), ("DHCP", leased, [tool], mount)])
    finally:
        for namespace in made:
            namespace.remove()
        delete_namespace(plain)
        delete_namespace(leased)
    print()
    print(f"DHCP workload: {count} adapters, {count // 2} with a DHCP lifetime and their leases in one "
          f"dhclient lease file of {mount.size} bytes, beside the same adapters without DHCP:")
    print(HEADER)
    row("pairs", count, "no DHCP", medians["no DHCP"])
    row("pairs", count, "DHCP", medians["DHCP"], medians["DHCP"][0] / medians["no DHCP"][0])

    machine_row(tool, args.machine_runs)


# Where the hardware databases live.
UDEV_DATABASE = ("/usr/lib/udev", "/etc/udev", "/etc/systemd/hwdb", "/usr/lib/systemd/hwdb")
PCI_IDS = ("/usr/share/misc", "/usr/share/hwdata")


def machine_row(tool, runs):
    """The machine's own adapters. Each case runs in a mount namespace of its
    own, with the case's databases hidden, where the tool and ip -4 addr are
    started as they are (no nsenter in front of them), interleaved."""
    print()
    print(f"The machine's own adapters, medians of {runs} interleaved runs:")
    print(HEADER)
    sys.stdout.flush()
    for case, hidden in (("installed", ()), ("no udev db", UDEV_DATABASE), ("no db", UDEV_DATABASE + PCI_IDS)):
        hide = "".join(f"[ ! -e {folder} ] || mount -t tmpfs tmpfs {folder}; " for folder in hidden)
        subprocess.run(["unshare", "--mount", "sh", "-c",
                        f'{hide}exec "$0" "$@"', sys.executable, __file__, "--tool", tool,
                        "--machine-runs", str(runs), "--machine-case", case], check=True)


def machine_case(tool, runs, case):
    medians = compare(runs, [("tool", MACHINE, [tool], None), ("ip -4 addr", MACHINE, ["ip", "-4", "addr"], None)])
    row(case, "own", "tool", medians["tool"], medians["tool"][0] / medians["ip -4 addr"][0])
    row(case, "own", "ip -4 addr", medians["ip -4 addr"])


if __name__ == "__main__":
    main()
