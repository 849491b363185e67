"""Routing tables as routers have them, in a test's own namespace: many routes
loaded at once, and a route daemon's churn of other prefixes while a test runs.

Routes go through a gateway on one of the namespace's own links; nothing is
sent anywhere."""

import os
import signal
import subprocess
import sys
import tempfile
import time


def prefix(i):
    """The i-th /24 of 16.0.0.0 upwards: room for millions of routes."""
    return f"{16 + i // 65536}.{(i // 256) % 256}.{i % 256}.0/24"


def load_routes(namespace, count, gateway, table="main"):
    """`count` routes to other prefixes through `gateway`, with ip -batch."""
    with tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
        for i in range(count):
            batch.write(f"route add {prefix(i)} via {gateway} table {table}\n")
        batch.flush()
        subprocess.run(["ip", "-n", namespace, "-batch", batch.name], check=True, capture_output=True)


class Churn:
    """A route daemon's steady churn: routes to other prefixes replaced and
    withdrawn at `rate` changes a second, in `table`, until stopped, for at
    most `seconds`. A context manager; `fed` and `achieved` say how many
    changes were fed, and at what rate, once it has stopped. The feeder is a
    process of its own, so that the caller stays a single thread (entering a
    mount namespace needs that)."""

    def __init__(self, namespace, rate, gateway, table="main", seconds=120):
        self.ip = subprocess.Popen(["ip", "-n", namespace, "-force", "-batch", "-"], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.feeder = subprocess.Popen([sys.executable, os.path.abspath(__file__), str(rate), gateway, table,
                                        str(seconds)], stdout=self.ip.stdin, stderr=subprocess.PIPE, text=True)
        self.ip.stdin.close()
        self.fed, self.achieved = 0, 0.0
        # Under way once the feeder says so: its first changes are written.
        if self.feeder.stderr.readline().strip() != "feeding":
            self.stop()
            raise RuntimeError("the churn's feeder did not start")

    def stop(self):
        self.feeder.send_signal(signal.SIGTERM)
        report = self.feeder.communicate(timeout=30)[1].split()[-2:]
        if len(report) == 2:
            self.fed, self.achieved = int(report[0]), float(report[1])
        try:
            self.ip.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.ip.kill()
            self.ip.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


CHURNED_PREFIXES = 2000


def churn_line(k, gateway, table):
    # Each prefix is put in place, then withdrawn half a cycle later.
    base = 3_000_000
    if k % 2 == 0:
        return f"route replace {prefix(base + (k // 2) % CHURNED_PREFIXES)} via {gateway} table {table}\n"
    return f"route del {prefix(base + (k // 2 + CHURNED_PREFIXES // 2) % CHURNED_PREFIXES)} table {table}\n"


def feed(rate, gateway, table, seconds):
    """Writes churn to standard output at `rate` lines a second until
    SIGTERM or `seconds`; then says on standard error how many and at what rate."""
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    tick, fed = 0.01, 0
    started = time.monotonic()
    try:
        while not stopping and time.monotonic() < started + seconds:
            # As many as the time so far calls for, whatever the sleeps took.
            lines = max(int(rate * (time.monotonic() - started)) + 1 - fed, 0)
            if lines:
                sys.stdout.write("".join(churn_line(fed + n, gateway, table) for n in range(lines)))
                sys.stdout.flush()
                if fed == 0:
                    sys.stderr.write("feeding\n")
                    sys.stderr.flush()
                fed += lines
            time.sleep(tick)
    except BrokenPipeError:
        pass
    sys.stderr.write(f"{fed} {fed / max(time.monotonic() - started, 1e-9)}\n")


def kernel_route_limit():
    """How many routes a test may load here: fewer where memory is short."""
    with open("/proc/meminfo") as f:
        available = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable:"))
    # About 300 bytes of kernel memory a route, with a wide margin.
    return max(available * 1024 // 3000, 10_000)


if __name__ == "__main__":
    feed(float(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4]))
