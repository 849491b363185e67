#!/usr/bin/env python3
"""Times the native tool against `ip -4 addr` on the same adapters, the two
interleaved run by run, each started by the launcher of bench/launch.py
(posix_spawn, in the case's namespaces, every run's output checked whole),
and prints medians of wall time and processor time (schedstat), peak memory,
and the ratios of the tool's times over the peer's, round by round, as their
median and quartiles; and the growth from 2000 to 4000 adapters. Given
--floor, the kernel's own dump (bench/kernel_dump.cpp) runs beside them,
and ip's time over it is printed too. Two layouts
of veth links:
- apart: each link's peer in another namespace, every link addressed;
- pairs: both ends of each pair in one namespace, one end addressed.
Then the DHCP workload: the pairs layout at 4000 adapters, half of them with
a DHCP lifetime and their leases in one dhclient lease file, beside the same
adapters without DHCP. Every namespace case has its own empty lease folders.
Then the machine's own adapters, where real hardware is named from its
databases: as installed, without udev's hardware database (as in a
container), without the PCI ID file, and without either. Needs root. Prints
figures; asserts nothing, but a run that fails or prints less than the case
holds stops the benchmark with the reason."""

import argparse
import os
import statistics
import subprocess
import sys

import launch
from worlds import MountNamespace, adapters_of, delete_namespace, make_namespace, make_router

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import routes  # noqa: E402

BENCH = f"labench{os.getpid()}"


INET_LINE = r"^\s+inet "
HEADER = (f"{'case':>10} {'adapters':>8} {'':>12} {'wall ms':>8} {'cpu ms':>7} {'peak KiB':>9}   "
          f"{'wall ratio [quartiles]':>24} {'cpu ratio [quartiles]':>24}")


def ratio_text(quartile):
    q1, median, q3 = quartile
    return f"{median:6.2f} [{q1:5.2f}-{q3:5.2f}]".rjust(24)


def row(case, count, label, samples, ratios=None):
    wall = statistics.median(samples["wall"]) * 1000
    cpu = statistics.median(samples["cpu"]) * 1000
    text = f"{case:>10} {count:>8} {label:>12} {wall:8.2f} {cpu:7.2f} {samples['peak']:9}"
    if ratios:
        text += f"   {ratio_text(ratios['wall'])} {ratio_text(ratios['cpu'])}"
    print(text, flush=True)


def compare_with_peers(launcher, runs, case, count, place, tool_check, peers):
    """The tool and each peer (label, command, check) in one interleaved run
    in `place`; prints a row each, the ratios being the tool's over each
    peer's, round by round. Gives every contender's samples."""
    contenders = [("tool", [launcher.tool], tool_check, place)] + [(label, command, check, place)
                                                                    for label, command, check in peers]
    samples = launch.compare(launcher, runs, contenders)
    row(case, count, "tool", samples["tool"])
    for label, *_ in peers:
        row(case, count, label, samples[label], launch.pairwise_ratios(samples, "tool", label))
    return samples


def layout_rows(launcher, runs, layouts, sizes, before=None, floor=None):
    print(f"medians of {runs} interleaved runs; ratios: the tool's time over the peer's, round by round "
          "(median and quartiles)" + ("; the floor is the kernel's own dump (bench/kernel_dump.cpp), "
                                      "ip's time over it beside" if floor else ""))
    print(HEADER)
    for layout in layouts:
        walls = {}
        for count in sizes:
            name = f"{BENCH}-{layout}-{count}"
            mount = None
            try:
                make_namespace(name, layout, count)
                mount = MountNamespace()
                place = launch.Place(f"/run/netns/{name}", mount.path)
                adapters, inet_lines = adapters_of(layout, count)
                peers = [("ip -4 addr", ["ip", "-4", "addr"], launch.Lines(INET_LINE, inet_lines))]
                if floor:
                    peers.append(("kernel dump", [floor], launch.Lines(rf"^links {adapters + 1} addresses "
                                                                       rf"{inet_lines} routes \d+$", 1)))
                if before:
                    peers.append(("before", [before], launch.Report(adapters)))
                try:
                    samples = compare_with_peers(launcher, runs, layout, count, place, launch.Report(adapters),
                                                 peers)
                    tool = samples["tool"]
                    if floor:
                        ratios = launch.pairwise_ratios(samples, "ip -4 addr", "kernel dump")
                        print(f"{layout:>10} {count:>8} {'ip / floor':>12} {'':>8} {'':>7} {'':>9}   "
                              f"{ratio_text(ratios['wall'])} {ratio_text(ratios['cpu'])}", flush=True)
                finally:
                    place.close()
            finally:
                if mount:
                    mount.remove()
                delete_namespace(name)
                delete_namespace(f"{name}-peers")
            walls[count] = statistics.median(tool["wall"])
        if 2000 in walls and 4000 in walls:
            print(f"{layout:>10} growth of the tool's wall time from 2000 to 4000 adapters: "
                  f"{walls[4000] / walls[2000]:.2f}x")


def dhcp_rows(launcher, runs):
    count = 4000
    plain, leased = f"{BENCH}-plain", f"{BENCH}-dhcp"
    made, places = [], []
    try:
        make_namespace(plain, "pairs", count)
        leases = make_namespace(leased, "pairs", count, dhcp=True)
        made.append(MountNamespace(leases=leases))
        made.append(MountNamespace())
        mount, empty = made
        places = [launch.Place(f"/run/netns/{plain}", empty.path), launch.Place(f"/run/netns/{leased}", mount.path)]
        check = launch.Report(count)
        samples = launch.compare(launcher, runs, [("no DHCP", [launcher.tool], check, places[0]),
                                                  ("DHCP", [launcher.tool], check, places[1])])
    finally:
        for place in places:
            place.close()
        for namespace in made:
            namespace.remove()
        delete_namespace(plain)
        delete_namespace(leased)
    print()
    print(f"DHCP workload: {count} adapters, {count // 2} with a DHCP lifetime and their leases in one "
          f"dhclient lease file of {mount.size} bytes, beside the same adapters without DHCP:")
    print(HEADER)
    row("pairs", count, "no DHCP", samples["no DHCP"])
    row("pairs", count, "DHCP", samples["DHCP"], launch.pairwise_ratios(samples, "DHCP", "no DHCP"))


def router_rows(launcher, runs, count, before=None):
    """The adapter query on a router: 2 routes beside `count` (and beside
    `before`'s run of the big table), and the churn of a route daemon at 100
    to 10,000 changes a second beside a quiet run."""
    count = min(count, routes.kernel_route_limit())
    small, big, churned = f"{BENCH}-router-small", f"{BENCH}-router-big", f"{BENCH}-router-churn"
    made, places = [], {}
    try:
        for name, routes_in in ((small, 0), (big, count), (churned, count)):
            made.append(name)
            make_router(name, routes_in)
        mount = MountNamespace()
        made.append(mount)
        places = {name: launch.Place(f"/run/netns/{name}", mount.path) for name in (small, big, churned)}
        check = launch.Report(2)
        default = launch.Lines(r"^default ", 1)
        peer = ["ip", "-4", "route", "show", "default"]
        print()
        print(f"Routers: two links, a default route, and {count} routes to other prefixes (half in the main "
              f"table, half in table 100), medians of {runs} interleaved runs; ratios round by round:")
        print(HEADER)
        contenders = [
            ("tool", [launcher.tool], check, places[small]),
            ("tool, big", [launcher.tool], check, places[big]),
            ("ip, big", peer, default, places[big]),
        ]
        if before:
            contenders.append(("before, big", [before], check, places[big]))
        samples = launch.compare(launcher, runs, contenders)
        row("2 routes", 2, "tool", samples["tool"])
        row("big table", count, "tool", samples["tool, big"], launch.pairwise_ratios(samples, "tool, big", "tool"))
        row("big table", count, "ip route", samples["ip, big"], launch.pairwise_ratios(samples, "tool, big", "ip, big"))
        if before:
            row("big table", count, "before", samples["before, big"],
                launch.pairwise_ratios(samples, "tool, big", "before, big"))
        print(f"{'':>10} peak memory of the big table's run over the small one's: "
              f"{samples['tool, big']['peak'] - samples['tool']['peak']:+d} KiB")
        print()
        print("Churn of routes to other prefixes (not defaults) while the tool runs, beside a quiet run of the same "
              "table; ratios: the churned run's over the quiet one's:")
        print(HEADER)
        for table in ("main", "100"):
            for rate in (100, 1000, 10_000):
                with routes.Churn(churned, rate, "10.251.0.1", table=table) as churn:
                    samples = launch.compare(launcher, runs, [("quiet", [launcher.tool], check, places[big]),
                                                              ("churned", [launcher.tool], check, places[churned])])
                achieved = churn.achieved
                label = f"{rate}/s {table}"
                row(label, count, "quiet", samples["quiet"])
                row(label, count, "churned", samples["churned"],
                    launch.pairwise_ratios(samples, "churned", "quiet"))
                print(f"{'':>10} churn fed at {achieved:.0f} changes a second", flush=True)
    finally:
        for place in places.values():
            place.close()
        for thing in made:
            if isinstance(thing, MountNamespace):
                thing.remove()
            else:
                delete_namespace(thing)


# Where the hardware databases live.
UDEV_DATABASE = ("/usr/lib/udev", "/etc/udev", "/etc/systemd/hwdb", "/usr/lib/systemd/hwdb")
PCI_IDS = ("/usr/share/misc", "/usr/share/hwdata")


def machine_peers():
    """The peers on the machine's own adapters, each with what its output
    must hold: as many IPv4 addresses as the machine has."""
    addresses = subprocess.run(["ip", "-4", "-o", "addr"], capture_output=True, text=True, check=True).stdout
    count = len(addresses.splitlines())
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout
    return [("ip -4 addr", ["ip", "-4", "addr"], launch.Lines(INET_LINE, count)),
            ("ifconfig -a", ["ifconfig", "-a"], launch.Lines(r"^\S+: flags=", len(links.splitlines())))]


def machine_rows(launcher, runs, before=None):
    """The machine's own adapters, real hardware among them, in its own
    network namespace. Each case hides its databases in a mount namespace of
    its own, where the tool and the peers are started as they are."""
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout.splitlines()
    adapters = sum(1 for line in links if "link/loopback" not in line)
    print()
    print(f"The machine's own adapters ({adapters} besides loopback), medians of {runs} interleaved runs:")
    print(HEADER)
    for case, hidden in (("installed", ()), ("no udev db", UDEV_DATABASE), ("no pci.ids", PCI_IDS),
                         ("no db", UDEV_DATABASE + PCI_IDS)):
        mount = MountNamespace(hidden=hidden)
        try:
            place = launch.Place(None, mount.path)
            try:
                peers = machine_peers()
                if before:
                    peers.append(("before", [before], launch.Report(adapters)))
                compare_with_peers(launcher, runs, case, adapters, place, launch.Report(adapters), peers)
            finally:
                place.close()
        finally:
            mount.remove()


def readahead_file(path):
    """The sysfs file that says how far the disk holding `path` reads ahead,
    in KiB (its queue's read_ahead_kb; a partition's is its disk's), or None."""
    device = os.stat(path).st_dev
    block = f"/sys/dev/block/{os.major(device)}:{os.minor(device)}"
    for queue in (f"{block}/queue/read_ahead_kb", f"{block}/../queue/read_ahead_kb"):
        if os.path.exists(queue):
            return os.path.realpath(queue)
    return None


def resident_pages(paths):
    """How many pages of each file are in the page cache (fincore)."""
    found = [path for path in paths if os.path.exists(path)]
    out = subprocess.run(["fincore", "--noheadings", "--raw", "--output", "PAGES", *found],
                         capture_output=True, text=True, check=True).stdout.split()
    counts = dict(zip(found, (int(n) for n in out)))
    return [counts.get(path) for path in paths]


HWDB = ("/etc/udev/hwdb.bin", "/usr/lib/udev/hwdb.bin")
KERNEL_READAHEAD_KIB = 128


def cold_pages(launcher, installed, check, place, drop, runs=5, label="tool"):
    """What a first run brings in from the disk, the medians of `runs` runs
    each after the caches are dropped (by `drop`): the pages of the PCI ID
    file, of udev's hardware database and of the program, and the run's
    major page faults (GNU time)."""
    files = ["/usr/share/misc/pci.ids", next((p for p in HWDB if os.path.exists(p)), HWDB[0]), installed]
    samples = []
    for _ in range(runs):
        drop()
        faults = launcher.gnu_time("%F", [installed], check, place)
        samples.append(resident_pages(files) + [faults])
    median = [statistics.median_low(column) if None not in column else None for column in zip(*samples)]
    size = (os.path.getsize(installed) + 4095) // 4096
    text = lambda n: "-" if n is None else f"{n} ({n * 4} KiB)"
    print(f"{'':>10} {label}: a first run brings in: pci.ids {text(median[0])}, hwdb.bin {text(median[1])}, "
          f"the program {median[2]} of {size} pages; {median[3]} major faults", flush=True)


# How a first run meets the page cache: as after a boot, where what every
# running program maps (the C library, the loader, the locale) is warm and
# the rest cold, the headline; and fully cold, beside it.
COLD_MODELS = (("as booted", launch.drop_caches_as_booted), ("fully cold", launch.drop_caches))


def cold_rows(launcher, runs, installed, before=None):
    """The first run after the page cache is dropped, on the machine's own
    adapters, in each of COLD_MODELS: the tool as the package installs it
    (stripped), ip -4 addr and ifconfig -a taking turns, the caches dropped
    before each run; as installed, and with the PCI ID file hidden, so that
    the card's name comes from udev's database. At the readahead of the disk
    that holds the databases, then at the kernel's default (128 KiB), which
    most machines have; the disk's own is put back after."""
    links = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout.splitlines()
    adapters = sum(1 for line in links if "link/loopback" not in line)
    database = next((path for path in ("/usr/share/misc/pci.ids", "/usr/lib/udev/hwdb.bin") if os.path.exists(path)),
                    installed)
    queue = readahead_file(database)
    own = None
    if queue:
        with open(queue) as f:
            own = int(f.read())
    try:
        readaheads = dict.fromkeys([own, KERNEL_READAHEAD_KIB] if own is not None else [None])
        for (model, drop), readahead in ((m, r) for m in COLD_MODELS for r in readaheads):
            if readahead is not None:
                with open(queue, "w") as f:
                    f.write(f"{readahead}\n")
            said = "?" if readahead is None else f"{readahead} KiB" + (
                " (the disk's own)" if readahead == own else " (the kernel's default)")
            print()
            print(f"First runs after the page cache is dropped, {model}, the three taking turns, medians of {runs} "
                  f"rounds; the disk of {database} reads ahead {said}; ratios: the tool's over each peer's:")
            print(HEADER)
            for case, hidden in (("cold", ()), ("cold, hwdb", PCI_IDS)):
                mount = MountNamespace(hidden=hidden)
                try:
                    place = launch.Place(None, mount.path)
                    try:
                        peers = machine_peers()
                        contenders = [("tool", [installed], launch.Report(adapters), place)]
                        contenders += [(label, command, check, place) for label, command, check in peers]
                        if before:
                            contenders.append(("before", [before], launch.Report(adapters), place))
                        samples = launch.compare(launcher, runs, contenders, before_each=drop)
                        row(case, adapters, "tool", samples["tool"])
                        for label, *_ in contenders[1:]:
                            row(case, adapters, label, samples[label], launch.pairwise_ratios(samples, "tool", label))
                        print(f"{'':>10} peer over peer: ifconfig -a over ip -4 addr, wall "
                              f"{ratio_text(launch.pairwise_ratios(samples, 'ifconfig -a', 'ip -4 addr')['wall'])}",
                              flush=True)
                        cold_pages(launcher, installed, launch.Report(adapters), place, drop)
                        if before:
                            cold_pages(launcher, before, launch.Report(adapters), place, drop, label="before")
                    finally:
                        place.close()
                finally:
                    mount.remove()
    finally:
        if own is not None:
            with open(queue, "w") as f:
                f.write(f"{own}\n")


ROWS = ("layouts", "dhcp", "routers", "machine", "cold")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "..", "build", "tool", "listadapters"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--machine-runs", type=int, default=60)
    parser.add_argument("--machine-only", action="store_true", help="only the machine's own adapters")
    parser.add_argument("--sizes", type=int, nargs="*", default=[2, 200, 2000, 4000])
    parser.add_argument("--layouts", nargs="*", default=["apart", "pairs"])
    parser.add_argument("--router-routes", type=int, default=1_000_000)
    parser.add_argument("--before", help="another build of the tool (an earlier one, say) to measure beside it "
                                         "in the layout rows, on a router's big table, on the machine's own "
                                         "adapters and in its first runs "
                                         "(there as given: strip it to compare like with like)")
    parser.add_argument("--installed", help="the tool as its package installs it (stripped), for the cold rows")
    parser.add_argument("--floor", help="the kernel's own dump (bench/kernel_dump.cpp, built), measured beside "
                                        "the tool in the layout rows")
    parser.add_argument("--cold-runs", type=int, default=20)
    parser.add_argument("--rows", nargs="*", choices=ROWS, default=list(ROWS),
                        help="which rows to measure (all by default)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("the benchmark needs root: it creates network namespaces")
    launcher = launch.Launcher()
    launcher.tool = os.path.abspath(args.tool)
    try:
        rows = ["machine"] if args.machine_only else args.rows
        before = args.before and os.path.abspath(args.before)
        if "layouts" in rows:
            layout_rows(launcher, args.runs, args.layouts, args.sizes, before, args.floor and os.path.abspath(args.floor))
        if "dhcp" in rows:
            dhcp_rows(launcher, args.runs)
        if "routers" in rows:
            router_rows(launcher, args.runs, args.router_routes, before)
        if "machine" in rows:
            machine_rows(launcher, args.machine_runs, before)
        if "cold" in rows:
            cold_rows(launcher, args.cold_runs, os.path.abspath(args.installed or args.tool), before)
    except launch.RefusedRun as refused:
        sys.exit(f"benchmark refused a run: {refused}")
    finally:
        launcher.close()


if __name__ == "__main__":
    main()
