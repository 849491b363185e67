"""One launcher for every timed run of the benchmark: a child started with
posix_spawn (no copy of this interpreter, so the launch adds next to nothing
of its own), its output and errors written to files (the same sink for every
side), its processor time read from /proc/PID/schedstat before it is reaped,
and its output checked whole before the time counts. A run whose output is
not what it should be is an error of the benchmark, never a figure."""

import os
import re
import subprocess
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import report  # noqa: E402


class RefusedRun(RuntimeError):
    """A timed run that failed or printed something else than it should."""


class Report:
    """The tool's output: the whole report, `adapters` blocks, no failure
    line, nothing on standard error."""

    def __init__(self, adapters):
        self.adapters = adapters

    def check(self, command, output, errors):
        try:
            _, _, blocks, failure = report.split_report(output)
        except report.ReportShapeError as error:
            raise RefusedRun(f"{command[0]}: not a whole report: {error}") from None
        if failure is not None:
            raise RefusedRun(f"{command[0]}: {failure}; standard error: {errors.decode(errors='replace').strip()}")
        if len(blocks) != self.adapters:
            raise RefusedRun(f"{command[0]}: {len(blocks)} adapters where the case has {self.adapters}")
        if errors:
            raise RefusedRun(f"{command[0]}: wrote to standard error: {errors.decode(errors='replace').strip()}")


class Lines:
    """A peer's output: `count` lines that match `pattern`, nothing on
    standard error."""

    def __init__(self, pattern, count):
        self.pattern, self.count = re.compile(pattern, re.M), count

    def check(self, command, output, errors):
        found = len(self.pattern.findall(output.decode(errors="replace")))
        if found != self.count:
            raise RefusedRun(f"{' '.join(command)}: {found} lines matching {self.pattern.pattern!r}, "
                             f"where the case has {self.count}")
        if errors:
            raise RefusedRun(f"{' '.join(command)}: wrote to standard error: {errors.decode(errors='replace').strip()}")


class Launcher:
    """Runs commands as they are, each in the namespaces it is given."""

    def __init__(self):
        self.home = Place()
        self.folder = tempfile.mkdtemp(prefix="listadapters-bench-out-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
        self.output = os.path.join(self.folder, "out")
        self.errors = os.path.join(self.folder, "err")
        self.peak = os.path.join(self.folder, "peak")

    def close(self):
        enter(self.home)
        self.home.close()
        for path in (self.output, self.errors, self.peak):
            if os.path.exists(path):
                os.remove(path)
        os.rmdir(self.folder)

    def run(self, command, check, place=None):
        """One checked run in `place` (the launcher's own by default):
        (wall seconds, processor seconds)."""
        enter(place or self.home)
        try:
            return self._run(command, check)
        finally:
            enter(self.home)

    def peak_memory(self, command, check, place=None):
        """Peak resident memory in KiB, from GNU time, in a run checked like
        the timed ones: a child of this interpreter would carry the
        interpreter's own peak in its figure."""
        return self.gnu_time("%M", command, check, place)

    def gnu_time(self, field, command, check, place=None):
        """One figure GNU time gives of a run checked like the timed ones
        (`field` its format: %M peak memory in KiB, %F major page faults)."""
        self.run(["/usr/bin/time", "-f", field, "-o", self.peak, *command], check, place)
        with open(self.peak) as f:
            return int(f.read().split()[-1])

    def _run(self, command, check):
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, self.output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
            (os.POSIX_SPAWN_OPEN, 2, self.errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600),
        ]
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
        # Ended but not yet reaped: its schedstat is still there to read.
        os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
        wall = time.perf_counter() - start
        with open(f"/proc/{pid}/schedstat") as f:
            processor = int(f.read().split()[0]) / 1e9
        _, status = os.waitpid(pid, 0)
        with open(self.output, "rb") as f:
            output = f.read()
        with open(self.errors, "rb") as f:
            errors = f.read()
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            raise RefusedRun(f"{' '.join(command)} ended with status {code}: {errors.decode(errors='replace').strip()}")
        check.check(command, output, errors)
        return wall, processor


def quartiles(values):
    """(first quartile, median, third quartile)."""
    if len(values) == 1:
        return values[0], values[0], values[0]
    q1, q2, q3 = statistics.quantiles(values, n=4, method="inclusive")
    return q1, q2, q3


def drop_caches():
    """The page cache, dentries and inodes dropped: the next run reads its
    program, libraries and databases from the disk, the C library, the
    loader and the locale included."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def shared_by_every_program():
    """The files a booted machine keeps in memory because every running
    program maps them: the dynamic loader, the C library, and the locale's
    files; found from what this machine's own /bin/true loads."""
    loaded = subprocess.run(["ldd", "/bin/true"], capture_output=True, text=True).stdout
    paths = re.findall(r"(/\S+)", loaded)
    locale = "/usr/lib/locale"
    if os.path.isdir(locale):
        for folder, _, names in os.walk(locale):
            paths += [os.path.join(folder, name) for name in names]
    return [os.path.realpath(path) for path in paths if os.path.isfile(path)]


SHARED = None


def drop_caches_as_booted():
    """The caches dropped, then what every running program of a booted
    machine maps read back in (shared_by_every_program): a first run after
    boot meets those warm and the rest cold."""
    global SHARED
    if SHARED is None:
        SHARED = shared_by_every_program()
    drop_caches()
    for path in SHARED:
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass


def compare(launcher, runs, contenders, before_each=None):
    """Runs each (label, command, check, place) in turn, round after round,
    the order turned each round, after one warm-up run each. Gives, per
    label, the wall and processor samples and the peak memory; every run
    checked. `before_each` (drop_caches, say) is called before each timed run."""
    for _, command, check, place in contenders:
        launcher.run(command, check, place)
    samples = {label: {"wall": [], "cpu": []} for label, *_ in contenders}
    for round_ in range(runs):
        order = contenders if round_ % 2 == 0 else list(reversed(contenders))
        for label, command, check, place in order:
            if before_each:
                before_each()
            wall, cpu = launcher.run(command, check, place)
            samples[label]["wall"].append(wall)
            samples[label]["cpu"].append(cpu)
    for label, command, check, place in contenders:
        samples[label]["peak"] = launcher.peak_memory(command, check, place)
    return samples


def pairwise_ratios(samples, label, peer):
    """The quartiles of the round-by-round ratios of `label` over `peer`, for
    wall and processor time."""
    return {clock: quartiles([a / b for a, b in zip(samples[label][clock], samples[peer][clock])])
            for clock in ("wall", "cpu")}


# Namespaces a run can be started in: the launcher enters them itself, so no
# nsenter stands in front of the timed program.
CLONE_NEWNS, CLONE_NEWNET = 0x00020000, 0x40000000


class Place:
    """A network namespace and a mount namespace, by paths that name them
    (/run/netns/NAME, a file an unshare --mount=FILE namespace is bound to,
    /proc/self/ns/...); the launcher's own where a path is None."""

    def __init__(self, net=None, mount=None):
        self.net = os.open(net or "/proc/self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        self.mount = os.open(mount or "/proc/self/ns/mnt", os.O_RDONLY | os.O_CLOEXEC)

    def close(self):
        os.close(self.net)
        os.close(self.mount)


_libc = None


def enter(place):
    global _libc
    if _libc is None:
        import ctypes
        _libc = ctypes.CDLL(None, use_errno=True)
    for descriptor, kind in ((place.net, CLONE_NEWNET), (place.mount, CLONE_NEWNS)):
        if _libc.setns(descriptor, kind) != 0:
            import ctypes
            raise OSError(ctypes.get_errno(), "setns")
