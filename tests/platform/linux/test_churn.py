"""The native program run by many scripts at once while the machine's links
and addresses keep changing, in a network namespace the test builds: every
run is whole (no failure line, nothing on standard error) and its header's
length is what its blocks need.

The namespace holds 20 addressed veth links. One loop adds a veth pair and
deletes the pair added five steps before; another adds and removes a second
address on one link; both feed `ip -force -batch -` without pause. Shell
loops in the namespace run the program with no input meanwhile. Most
scripts' runs are preempted somewhere between the program's two queries,
which is where a listing that read the kernel afresh would disagree with
its sizing. LISTADAPTERS_CHURN_LOOPS, LISTADAPTERS_CHURN_SECONDS and
LISTADAPTERS_CHURN_ADDRESS_LOOPS set the load (100 loops for 10 s, one
address loop, by default)."""

import os
import re
import selectors
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, report  # noqa: E402
from support.churn import feed  # noqa: E402
from support.program import PROGRAM, run_without_input  # noqa: E402

LOOPS = int(os.environ.get("LISTADAPTERS_CHURN_LOOPS", "100"))
SECONDS = float(os.environ.get("LISTADAPTERS_CHURN_SECONDS", "10"))
# Loops of address changes, each on a link of its own (a0, a1, ...).
ADDRESS_LOOPS = int(os.environ.get("LISTADAPTERS_CHURN_ADDRESS_LOOPS", "1"))
SKIP = ("under qemu-user a run takes the emulator's start-up, and few runs would come" if
        os.environ.get("LISTADAPTERS_EMULATED") else None)

RECORD, ENTRY = 640, 40
FIXED_LINKS = 20
CLOSING = report.CLOSING.encode()
REQUIRED = re.compile(rb"Required output buffer length: (\d+)\r\n")


def link_churn():
    k = 0
    while True:
        yield f"link add c{k % 1000} type veth peer name d{k % 1000}\n"
        if k >= 5:
            yield f"link del c{(k - 5) % 1000}\n"
        k += 1


def address_churn(n):
    """A second address on link aN, added and removed."""
    while True:
        yield f"addr add 10.248.{n}.9/24 dev a{n}\n"
        yield f"addr del 10.248.{n}.9/24 dev a{n}\n"


def check_run(run):
    """None for a whole run whose header matches its blocks; else why not."""
    if b"failed with error" in run:
        return run.splitlines()[-1].decode(errors="replace")
    found = REQUIRED.search(run)
    if not found:
        return "no required size line"
    blocks = run.count(b"\tAdapter Name: \t")
    further = int(found.group(1)) - blocks * RECORD
    # No link but those of the address loops has a second address, and none has a gateway.
    if further < 0 or further % ENTRY or further > ADDRESS_LOOPS * ENTRY:
        return f"Required output buffer length: {found.group(1).decode()} over {blocks} blocks"
    return None


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class SustainedChurn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.namespace = namespaces.for_class(cls, f"lch{os.getpid()}")
        batch = []
        for n in range(FIXED_LINKS // 2):
            batch += [f"link add a{2 * n} type veth peer name a{2 * n + 1}"]
        for n in range(FIXED_LINKS):
            batch += [f"link set a{n} up", f"addr add 10.249.{n}.2/24 dev a{n}"]
        subprocess.run(["ip", "-n", cls.namespace.name, "-batch", "-"], input="\n".join(batch) + "\n", text=True,
                       check=True, capture_output=True)

    def test_every_run_is_whole_and_its_header_matches_its_blocks(self):
        self.check_runs_under_churn("", lambda loop: ["sh", "-c", loop])

    @unittest.skipIf(os.environ.get("LISTADAPTERS_SANITIZED"),
                     "the sanitizers' run-time reads /proc itself, and says so where it cannot")
    def test_without_proc_too(self):
        """A minimal chroot's or container's: nothing mounted on /proc, so
        nothing there can tell the namespace."""
        self.check_runs_under_churn(" without /proc",
                                    lambda loop: ["unshare", "-m", "sh", "-c", f"umount -l /proc && exec sh -c '{loop}'"])

    def check_runs_under_churn(self, label, command_of):
        """Runs the loops as `command_of(loop)` gives them."""
        stop = threading.Event()
        fed = {}
        churns = [("links", link_churn())] + [(f"addresses {n}", address_churn(n)) for n in range(ADDRESS_LOOPS)]
        feeders = [threading.Thread(target=lambda what=what, lines=lines: fed.__setitem__(
                       what, feed(self.namespace.name, lines, stop)))
                   for what, lines in churns]
        for feeder in feeders:
            feeder.start()
        runs, bad = 0, []
        with tempfile.TemporaryDirectory(prefix="listadapters-churn-") as work:
            stop_file = os.path.join(work, "stop")
            loop = f'while [ ! -e {stop_file} ]; do {PROGRAM} < /dev/null; done'
            command = command_of(loop)
            selector = selectors.DefaultSelector()
            loops = []
            try:
                for n in range(LOOPS):
                    with open(os.path.join(work, f"stderr.{n}"), "wb") as errors:
                        process = subprocess.Popen(["ip", "netns", "exec", self.namespace.name, *command],
                                                   stdout=subprocess.PIPE, stderr=errors)
                    loops.append(process)
                    selector.register(process.stdout, selectors.EVENT_READ, [b""])
                deadline = time.monotonic() + SECONDS
                open_pipes = len(loops)
                while open_pipes:
                    if time.monotonic() >= deadline and not os.path.exists(stop_file):
                        open(stop_file, "w").close()
                    for key, _ in selector.select(timeout=0.5):
                        chunk = os.read(key.fd, 1 << 16)
                        if not chunk:
                            selector.unregister(key.fileobj)
                            open_pipes -= 1
                            if key.data[0]:
                                bad.append("a run cut short")
                            continue
                        pending = key.data[0] + chunk
                        *whole, pending = pending.split(CLOSING)
                        key.data[0] = pending
                        for run in whole:
                            runs += 1
                            why = check_run(run)
                            if why:
                                bad.append(why)
            finally:
                open(stop_file, "w").close()
                stop.set()
                for process in loops:
                    process.wait(timeout=120)
                    process.stdout.close()
                for feeder in feeders:
                    feeder.join(timeout=120)
            errors = b""
            for n in range(LOOPS):
                with open(os.path.join(work, f"stderr.{n}"), "rb") as f:
                    errors += f.read()
        addresses = sum(count for what, count in fed.items() if what.startswith("addresses"))
        print(f"\nchurn{label}: {LOOPS} loops, {SECONDS:g} s, {fed.get('links', 0)} link and {addresses} address changes "
              f"fed ({addresses / SECONDS:.0f} a second): {runs} runs, {len(bad)} not whole", file=sys.stderr)
        self.assertGreater(fed.get("links", 0), 0, "no link churn was fed")
        self.assertGreater(runs, LOOPS, "too few runs came")
        self.assertEqual(errors.decode(errors="replace"), "")
        self.assertEqual(bad[:5], [], f"{len(bad)} of {runs} runs not whole")


def head_churn(link):
    """An address added at the head of the link's list (a host-scope address
    goes before the others) and removed, without pause."""
    while True:
        yield f"addr add 10.99.0.1/32 dev {link} scope host\n"
        yield f"addr del 10.99.0.1/32 dev {link}\n"


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class AddressComingAndGoingAtTheHead(unittest.TestCase):
    """A link of 3000 addresses, one more coming and going at the head of its
    list as fast as ip can: every dump of it is walked while the list
    shifts under it, so the kernel's resumption skips or repeats an
    address at each answer's boundary. No run misses or repeats one of the
    3000 (LISTADAPTERS_HEAD_CHURN_RUNS runs, 300 by default)."""

    RUNS = int(os.environ.get("LISTADAPTERS_HEAD_CHURN_RUNS", "300"))
    ADDRESSES = 3000

    def test_no_stable_address_is_missed_or_repeated(self):
        namespace = namespaces.for_class(type(self), f"lhd{os.getpid()}")
        batch = ["link add h0 type veth peer name h1", "link set h0 up", "link set h1 up"]
        batch += [f"addr add 10.{100 + i // 250}.{i % 250}.1/32 dev h0" for i in range(self.ADDRESSES)]
        subprocess.run(["ip", "-n", namespace.name, "-batch", "-"], input="\n".join(batch) + "\n", text=True,
                       check=True, capture_output=True)
        # Two blocks, h0's with each of its addresses, with the churned one or without.
        stable = 2 * RECORD + (self.ADDRESSES - 1) * ENTRY
        stop = threading.Event()
        fed = []
        feeder = threading.Thread(target=lambda: fed.append(feed(namespace.name, head_churn("h0"), stop)))
        feeder.start()
        sizes = {}
        try:
            for _ in range(self.RUNS):
                finished = run_without_input(namespace)
                found = REQUIRED.search(finished.stdout)
                size = int(found.group(1)) if found else finished.stdout[-100:]
                sizes[size] = sizes.get(size, 0) + 1
                self.assertEqual(finished.stderr, b"")
                self.assertEqual(finished.stdout.count(b"\tAdapter Name: \t"), 2)
        finally:
            stop.set()
            feeder.join(timeout=120)
        print(f"\nhead churn: {fed[0] if fed else 0} changes fed, required sizes {sizes}", file=sys.stderr)
        self.assertTrue(fed and fed[0] > 0, "no churn was fed")
        self.assertEqual(set(sizes) - {stable, stable + ENTRY}, set(), f"sizes over {self.RUNS} runs: {sizes}")


@unittest.skipIf(SKIP, SKIP)
@namespaces.require_root
class LinksSharingAHashBucket(unittest.TestCase):
    """Four links whose indexes share one of the kernel's 256 link hash
    buckets (the index's low 8 bits), each with 50 long alternative names,
    and two more links of that bucket coming and going in turn, at the
    bucket's head (the newest link is put first); each is a veth link whose
    peer is in an earlier bucket. The walk's first answer holds all but the
    last of the four, its second that one alone. A kernel that resumes its
    link walk at (bucket, place in the bucket), as Debian 12's 6.1 does,
    skips the last link when a link ahead of it goes between the two
    answers: the second comes back empty, and the mark written into it is
    lost with it. No run misses or repeats a stable link
    (LISTADAPTERS_BUCKET_CHURN_RUNS runs, 300 by default)."""

    RUNS = int(os.environ.get("LISTADAPTERS_BUCKET_CHURN_RUNS", "300"))
    BUCKET, STABLE, NAMES = 44, 4, 50
    PEER = 232  # a peer's index over its link's: bucket 20

    def test_no_stable_link_is_missed_or_repeated(self):
        namespace = namespaces.for_class(type(self), f"lbk{os.getpid()}")
        batch = []
        for j in range(1, self.STABLE + 1):
            index = self.BUCKET + 256 * j
            batch.append(f"link add s{j} index {index} type veth peer name t{j} index {index + self.PEER}")
            batch += [f"link property add dev s{j} altname {f's{j}-{k}-':x<127}" for k in range(self.NAMES)]
        subprocess.run(["ip", "-n", namespace.name, "-batch", "-"], input="\n".join(batch) + "\n", text=True,
                       check=True, capture_output=True)
        head = self.BUCKET + 256 * (self.STABLE + 1)
        # Two links of the bucket in turn, so that one is always there (a
        # link leaves its bucket at once, but its deletion then waits for the
        # kernel's readers, far longer than an addition takes).
        churn = (line for _ in iter(int, 1)
                 for line in (f"link add c0 index {head} type veth peer name c1 index {head + self.PEER}\n",
                              "link del c2\n",
                              f"link add c2 index {head + 256} type veth peer name c3 index {head + 256 + self.PEER}\n",
                              "link del c0\n"))
        stable = sorted(f"{side}{j}" for j in range(1, self.STABLE + 1) for side in "st")
        stop = threading.Event()
        fed = []
        feeder = threading.Thread(target=lambda: fed.append(feed(namespace.name, churn, stop)))
        feeder.start()
        wrong, with_head = [], 0
        try:
            for _ in range(self.RUNS):
                finished = run_without_input(namespace)
                _, _, blocks, failure = report.split_report(finished.stdout)
                names = [block["Adapter Name"] for block in blocks]
                with_head += "c0" in names or "c2" in names
                if failure or finished.stderr or sorted(n for n in names if not n.startswith("c")) != stable:
                    wrong.append(failure or finished.stderr or names)
        finally:
            stop.set()
            feeder.join(timeout=120)
        print(f"\nbucket churn: {fed[0] if fed else 0} changes fed, a churned link in {with_head} of {self.RUNS} "
              f"runs, {len(wrong)} not whole", file=sys.stderr)
        self.assertTrue(fed and fed[0] > 0, "no churn was fed")
        self.assertEqual(wrong[:3], [], f"{len(wrong)} of {self.RUNS} runs not whole")


if __name__ == "__main__":
    unittest.main(verbosity=2)
