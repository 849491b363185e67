#!/usr/bin/env python3
"""bench/fleet.py [--hosts N ...] [--forks N ...] [--runs N]: the fleet's
report playbook (contrib/fleet/reports.yml, the collection's) against
Ansible's own facts (`ansible -m setup`) on the same hosts, the two
interleaved run by run: network namespaces on a bridge, each running
Debian's sshd with the benchmark's keys, Ansible from a control namespace
as an administrator runs it (ssh's ControlPersist as Ansible sets it).
Prints, for each count of hosts and forks, the median wall seconds of a run
and per host, and the playbook's time over setup's, round by round, as their
median and quartiles. Every run must reach every host, and every report
must be the tool's, byte for byte. Needs root, ansible-core and
openssh-server; only the benchmark's namespaces carry its traffic."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import namespaces  # noqa: E402
from support.fleet import Ssh, recap, sshd_config  # noqa: E402

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
REPORTS = os.path.join(SOURCE, "contrib", "fleet", "reports.yml")


def address_of(number):
    return f"10.97.{1 + number // 250}.{1 + number % 250}"


class Fleet:
    """`count` hosts on a bridge of the control namespace, each an sshd."""

    def __init__(self, work):
        self.work, self.ssh = work, Ssh(work)
        self.control, self.hosts = None, []

    def build(self, count, tool):
        tag = os.getpid()
        self.control = namespaces.Namespace(f"lbctl-{tag}")
        self.control.ip("link", "add", "br0", "type", "bridge")
        self.control.ip("addr", "add", "10.97.0.1/16", "dev", "br0")
        self.control.ip("link", "set", "br0", "up")
        for number in range(count):
            host = namespaces.Namespace(f"lbh{number}-{tag}")
            self.hosts.append(host)
            namespaces.veth_pair(self.control, f"h{number}", host, "eth0")
            self.control.ip("link", "set", f"h{number}", "master", "br0")
            host.ip("addr", "add", f"{address_of(number)}/16", "dev", "eth0")
            config = os.path.join(self.work, f"sshd-{number}.conf")
            sshd_config(config, address_of(number), 22, self.ssh.host_key, self.ssh.authorized_keys,
                        os.path.join(self.work, f"sshd-{number}.pid"))
            self.ssh.start_sshd(["ip", "netns", "exec", host.name, shutil.which("sshd", path="/usr/sbin"), "-D", "-e",
                                 "-f", config], address_of(number), 22,
                                ["ip", "netns", "exec", host.name, "ss", "-Hltn", f"src {address_of(number)}:22"])
        self.inventory = self.ssh.inventory("inventory", [(f"host{number}", address_of(number), 22)
                                                          for number in range(count)])
        with open(os.devnull, "rb") as no_input:
            self.expected = {f"host{number}": host.exec_command([tool], stdin=no_input, capture_output=True,
                                                                 check=True).stdout
                             for number, host in enumerate(self.hosts)}

    def delete(self):
        self.ssh.stop()
        for namespace in [self.control, *self.hosts]:
            if namespace:
                namespace.delete()


def timed_runs(fleet, tool, forks, runs):
    """Interleaved runs of the playbook and of setup; each one's wall seconds."""
    folder = os.path.join(fleet.work, f"reports-{forks}")
    seconds = {"reports": [], "setup": []}
    for _ in range(runs):
        for label in seconds:
            if label == "reports":
                finished, took = fleet.ssh.playbook(fleet.inventory, REPORTS, "-f", str(forks),
                                                    "-e", f"reports_dir={folder}", "-e", f"listadapters={tool}",
                                                    namespace=fleet.control)
            else:
                finished, took = fleet.ssh.playbook(fleet.inventory, "all", "-m", "setup", "-f", str(forks),
                                                    namespace=fleet.control, command="ansible")
            if finished.returncode != 0:
                sys.exit(f"{label} failed: {finished.stdout[-2000:]}{finished.stderr[-2000:]}")
            if label == "reports":
                # The manifest's play runs on the controller, which is no host of the fleet.
                counts = {host: c for host, c in recap(finished.stdout).items() if host != "localhost"}
                if len(counts) != len(fleet.expected) or any(c["failed"] or c["unreachable"] for c in counts.values()):
                    sys.exit(f"reports.yml missed hosts: {finished.stdout[-2000:]}")
                for host, report in fleet.expected.items():
                    with open(os.path.join(folder, f"{host}.txt"), "rb") as f:
                        if f.read() != report:
                            sys.exit(f"{host}'s saved report is not the tool's")
            seconds[label].append(took)
    return seconds


def quartiles(values):
    q1, median, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, median, q3


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hosts", type=int, nargs="+", default=[12])
    parser.add_argument("--forks", type=int, nargs="+", default=[12])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tool", default=os.path.join(SOURCE, "build", "tool", "listadapters"))
    arguments = parser.parse_args()
    tool = os.path.abspath(arguments.tool)
    print(f"{'hosts':>5} {'forks':>5} {'':>8} {'s a run':>8} {'s a host':>9}   {'ratio [quartiles]':>22}")
    for count in arguments.hosts:
        work = tempfile.mkdtemp(prefix="listadapters-bench-fleet-", dir="/var/tmp")
        fleet = Fleet(work)
        try:
            fleet.build(count, tool)
            for forks in arguments.forks:
                seconds = timed_runs(fleet, tool, forks, arguments.runs)
                ratios = [r / s for r, s in zip(seconds["reports"], seconds["setup"])]
                for label in ("reports", "setup"):
                    median = statistics.median(seconds[label])
                    text = f"{count:5} {forks:5} {label:>8} {median:8.2f} {median / count:9.3f}"
                    if label == "reports":
                        q1, middle, q3 = quartiles(ratios)
                        text += f"   {middle:6.2f} [{q1:5.2f}-{q3:5.2f}]".rjust(25)
                    print(text, flush=True)
        finally:
            fleet.delete()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
