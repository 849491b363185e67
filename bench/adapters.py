#!/usr/bin/env python3
"""Times the native tool against `ip -4 addr` in namespaces with 2, 200, 2000
and 4000 interfaces (veth links, one IPv4 address each, their peers in a
namespace of their own), both measured in
the same run, and prints the median wall times, their ratio and the tool's
peak memory. Needs root. Prints figures; asserts nothing."""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

def make_namespace(name, count):
    for namespace in (name, f"{name}-peers"):
        subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
        subprocess.run(["ip", "netns", "add", namespace], check=True)
    with tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
        batch.write("link set lo up\n")
        for i in range(count):
            batch.write(f"link add bench{i} type veth peer name peer{i} netns {name}-peers\n")
            batch.write(f"link set bench{i} up\n")
            batch.write(f"addr add 10.{100 + i // 250}.{i % 250}.1/24 dev bench{i}\n")
        batch.write("route add default via 10.100.0.254 dev bench0\n")
        batch.flush()
        subprocess.run(["ip", "-n", name, "-batch", batch.name], check=True)


def run_in(namespace, command):
    """Wall time in seconds and peak resident memory in KiB of one run.
    GNU time measures the peak: a child of this Python process would carry
    the interpreter's own peak in its figure."""
    with open(os.devnull, "rb") as no_input, open(os.devnull, "wb") as no_output, \
            tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        finished = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name,
                                   "nsenter", f"--net=/run/netns/{namespace}", "--", *command],
                                  stdin=no_input, stdout=no_output)
        elapsed = time.perf_counter() - start
        if finished.returncode != 0:
            raise RuntimeError(f"{command} failed")
        return elapsed, int(peak.read().split()[-1])


def median_of(namespace, command, runs):
    times, memory = [], []
    for _ in range(runs):
        elapsed, peak = run_in(namespace, command)
        times.append(elapsed)
        memory.append(peak)
    return statistics.median(times), max(memory)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "..", "build", "linux", "listadapters"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--sizes", type=int, nargs="*", default=[2, 200, 2000, 4000])
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("the benchmark needs root: it creates network namespaces")

    tool = os.path.abspath(args.tool)
    print(f"{'interfaces':>10} {'tool ms':>9} {'ip -4 addr ms':>14} {'ratio':>6} {'tool peak KiB':>14} {'ip peak KiB':>12}")
    medians = {}
    for count in args.sizes:
        name = f"labench{os.getpid()}-{count}"
        make_namespace(name, count)
        try:
            run_in(name, [tool])  # warm caches on both sides alike
            run_in(name, ["ip", "-4", "addr"])
            tool_time, tool_peak = median_of(name, [tool], args.runs)
            ip_time, ip_peak = median_of(name, ["ip", "-4", "addr"], args.runs)
        finally:
            for namespace in (name, f"{name}-peers"):
                subprocess.run(["ip", "netns", "delete", namespace], capture_output=True)
        medians[count] = tool_time
        print(f"{count:>10} {tool_time * 1000:>9.2f} {ip_time * 1000:>14.2f} {tool_time / ip_time:>6.2f} {tool_peak:>14} {ip_peak:>12}")
    if 2000 in medians and 4000 in medians:
        print(f"growth 2000 -> 4000 interfaces: {medians[4000] / medians[2000]:.2f}x")


if __name__ == "__main__":
    main()
