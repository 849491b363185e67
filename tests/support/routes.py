"""Routing tables as routers have them, in a test's own namespace: many routes
loaded at once, and a route daemon's churn of other prefixes while a test runs.

Routes go through a gateway on one of the namespace's own links; nothing is
sent anywhere."""

import subprocess
import tempfile
import threading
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
    most `seconds`. A context manager; `achieved` is the rate that was fed."""

    PREFIXES = 2000

    def __init__(self, namespace, rate, gateway, table="main", seconds=120):
        self.rate, self.gateway, self.table, self.seconds = rate, gateway, table, seconds
        self.process = subprocess.Popen(["ip", "-n", namespace, "-force", "-batch", "-"], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
        self.stopping = threading.Event()
        self.fed = 0
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.feed, daemon=True)
        self.thread.start()

    def line(self, k):
        # Each prefix is put in place, then withdrawn half a cycle later.
        base = 3_000_000
        if k % 2 == 0:
            return f"route replace {prefix(base + (k // 2) % self.PREFIXES)} via {self.gateway} table {self.table}\n"
        return f"route del {prefix(base + (k // 2 + self.PREFIXES // 2) % self.PREFIXES)} table {self.table}\n"

    def feed(self):
        tick = 0.01
        per_tick = self.rate * tick
        owed = 0.0
        deadline = self.started + self.seconds
        try:
            while not self.stopping.is_set() and time.monotonic() < deadline:
                owed += per_tick
                lines = int(owed)
                owed -= lines
                if lines:
                    self.process.stdin.write("".join(self.line(self.fed + n) for n in range(lines)))
                    self.process.stdin.flush()
                    self.fed += lines
                self.stopping.wait(tick)
        except (BrokenPipeError, ValueError):
            pass

    @property
    def achieved(self):
        return self.fed / max(time.monotonic() - self.started, 1e-9)

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def kernel_route_limit():
    """How many routes a test may load here: fewer where memory is short."""
    with open("/proc/meminfo") as f:
        available = next(int(line.split()[1]) for line in f if line.startswith("MemAvailable:"))
    # About 300 bytes of kernel memory a route, with a wide margin.
    return max(available * 1024 // 3000, 10_000)
