"""The virtual machines of the tests: Debian's own kernels booted under
qemu-system with software emulation (TCG), each with a root that
scripts/make-guest-root unpacks from the Debian release the program is
built on (Guest.root_suite), and the end-to-end tests run inside them
against that kernel.

A guest's root is its initramfs: the unpacked packages as one cpio archive,
followed by a second holding /init, the program and the tests. /init runs
the tests, prints their status on the console and powers the machine off.
Its network cards sit on qemu's hub of their own, which leads nowhere: no
user-mode or host network.

Run as a script, `--roots` unpacks every guest's root (scripts/install-deps),
and `--of ARCH` names the boots of a Debian architecture's guests, each
GUEST:RUN (tests/vm/CMakeLists.txt, runs_of)."""

import dataclasses
import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
STATUS = "listadapters-guest-status:"
# The first line /init prints: the kernel started it.
STARTED = "guest: "


def build_release():
    """The Debian release this machine builds on, whose C library the
    program needs."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields.get("VERSION_CODENAME", "").strip('"')


@dataclasses.dataclass(frozen=True)
class Guest:
    arch: str
    suite: str  # the Debian release whose kernel it boots
    flavour: str
    qemu: tuple
    console: str
    memory: int = 1024
    # The network cards its tests name; each on the isolated hub.
    cards: tuple = ("virtio-net-pci",)
    # The suite the kernel comes from, where not the release's own.
    kernel_suite: str = ""
    # Whether the churn tests run there too: some ten minutes on x86-64's
    # own, several times that on an emulated processor of another kind.
    churn: bool = False

    @property
    def root_suite(self):
        """The release its root is unpacked from: the one the program was
        built on, whose C library it needs (Debian 12's kernel under Debian
        13's root on Debian 13); riscv64's on Debian 12, which has none, is
        Debian 13's, as its sysroot is (scripts/make-sysroot)."""
        release = build_release()
        return "trixie" if self.arch == "riscv64" and release == "bookworm" else release

    @property
    def folder(self):
        return os.path.join(SOURCE, "build", "guest", f"{self.kernel_suite or self.suite}-{self.arch}")


def bus_of(card):
    """The bus a qemu network card sits on: "usb", "ccw" (s390x's channel
    subsystem) or "pci"."""
    if card.startswith("usb-"):
        return "usb"
    return "ccw" if card.endswith("-ccw") else "pci"


# The cards whose drivers the amd64 guests name, all on the hub.
PC_CARDS = ("e1000", "e1000e", "rtl8139", "pcnet", "ne2k_pci", "vmxnet3", "virtio-net-pci", "usb-net")

# Each Debian release's kernel for each release architecture, on the machine
# qemu boots Debian's kernel of that architecture on directly (its firmware
# from qemu-system-data: SeaBIOS for pc, SLOF for pseries, OpenSBI for
# riscv64's virt, s390-ccw.img for s390x; arm's virt needs none).
GUESTS = {
    "amd64-bookworm": Guest("amd64", "bookworm", "amd64", ("qemu-system-x86_64", "-M", "pc", "-cpu", "max"),
                            "ttyS0", 1536, PC_CARDS, churn=True),
    # The newest kernel Debian has: Debian 13's backports.
    "amd64-trixie-backports": Guest("amd64", "trixie", "amd64", ("qemu-system-x86_64", "-M", "pc", "-cpu", "max"),
                                    "ttyS0", 1536, PC_CARDS, kernel_suite="trixie-backports"),
    "amd64-trixie": Guest("amd64", "trixie", "amd64", ("qemu-system-x86_64", "-M", "pc", "-cpu", "max"),
                          "ttyS0", 1536, PC_CARDS, churn=True),
    "i386-bookworm": Guest("i386", "bookworm", "686", ("qemu-system-i386", "-M", "pc", "-cpu", "max"), "ttyS0"),
    "arm64-bookworm": Guest("arm64", "bookworm", "arm64", ("qemu-system-aarch64", "-M", "virt", "-cpu", "max"),
                            "ttyAMA0"),
    "armhf-bookworm": Guest("armhf", "bookworm", "armmp-lpae",
                            ("qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15"), "ttyAMA0"),
    "ppc64el-bookworm": Guest("ppc64el", "bookworm", "powerpc64le", ("qemu-system-ppc64", "-M", "pseries"), "hvc0"),
    "s390x-bookworm": Guest("s390x", "bookworm", "s390x", ("qemu-system-s390x", "-M", "s390-ccw-virtio"),
                            "ttysclp0", 1024, ("virtio-net-ccw",)),
    "riscv64-trixie": Guest("riscv64", "trixie", "riscv64", ("qemu-system-riscv64", "-M", "virt"), "ttyS0"),
}


def make_root(guest):
    subprocess.run([os.path.join(SOURCE, "scripts", "make-guest-root"), guest.arch, guest.root_suite, guest.flavour,
                    guest.kernel_suite or guest.suite], check=True)


class Archive:
    """A cpio archive in the "newc" format the kernel unpacks into its
    initial root, written entry by entry: every entry root's, numbered in
    turn, so that the same tree gives the same bytes."""

    def __init__(self, out):
        self.out, self.number = out, 0

    def entry(self, name, mode, data=b"", rdev=(0, 0)):
        self.number += 1
        name_bytes = name.encode() + b"\0"
        fields = (self.number, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0)
        self.out.write(b"070701" + b"".join(b"%08x" % field for field in fields) + name_bytes)
        self.pad()
        self.out.write(data)
        self.pad()

    def pad(self):
        self.out.write(b"\0" * (-self.out.tell() % 4))

    def tree(self, folder, prefix=""):
        """Every file, folder and link under `folder`, as `prefix`/...; the
        folder itself as `prefix` where one is given (the kernel makes no
        folder that its archive does not name)."""
        if prefix:
            self.entry(prefix, stat.S_IFDIR | 0o755)
        for top, folders, files in os.walk(folder):
            folders.sort()
            for name in sorted(folders) + sorted(files):
                path = os.path.join(top, name)
                inside = os.path.join(prefix, os.path.relpath(path, folder))
                info = os.lstat(path)
                if stat.S_ISLNK(info.st_mode):
                    self.entry(inside, info.st_mode, os.readlink(path).encode())
                elif stat.S_ISDIR(info.st_mode):
                    self.entry(inside, info.st_mode)
                elif stat.S_ISREG(info.st_mode):
                    with open(path, "rb") as f:
                        self.entry(inside, info.st_mode, f.read())

    def close(self):
        self.entry("TRAILER!!!", 0)


def root_archive(guest):
    """The guest's packages as a cpio archive, made again when they are
    newer: by one boot at a time, as a guest's boots run side by side and
    each asks for it (the others wait, then find it made)."""
    archive = os.path.join(guest.folder, "root.cpio")
    stamp = os.path.join(guest.folder, ".packages")
    with open(os.path.join(guest.folder, ".root.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(archive) or os.path.getmtime(archive) < os.path.getmtime(stamp):
            with open(archive + ".new", "wb") as out:
                writer = Archive(out)
                writer.tree(os.path.join(guest.folder, "root"))
                for folder in ("proc", "sys", "dev", "run", "tmp", "root"):
                    writer.entry(folder, stat.S_IFDIR | 0o755)
                writer.entry("dev/console", stat.S_IFCHR | 0o600, rdev=(5, 1))
                writer.close()
            os.replace(archive + ".new", archive)
    return archive


INIT = """#!/bin/sh
export PATH=/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
exec </dev/console >/dev/console 2>&1
mkdir -p /etc/modprobe.d
echo "options dummy numdummies=0" >/etc/modprobe.d/guest.conf
modprobe -a -q $(sed 's/#.*//' /guest/modules) 2>/dev/null
ip link set lo up
echo "%s$(uname -r) $(uname -m), up $(cut -d' ' -f1 /proc/uptime) s"
cd /guest && . ./job
echo "%s $?"
echo o >/proc/sysrq-trigger
sleep 60
""" % (STARTED, STATUS)


def job_archive(path, program, job, extra=()):
    """/init, the program, the tests and the job that runs them, and the
    programs `extra` beside the program."""
    with open(path, "wb") as out:
        writer = Archive(out)
        writer.entry("init", stat.S_IFREG | 0o755, INIT.encode())
        writer.entry("guest", stat.S_IFDIR | 0o755)
        writer.entry("guest/job", stat.S_IFREG | 0o644, job.encode())
        with open(os.path.join(SOURCE, "tests", "vm", "modules"), "rb") as f:
            writer.entry("guest/modules", stat.S_IFREG | 0o644, f.read())
        with open(program, "rb") as f:
            writer.entry("guest/listadapters", stat.S_IFREG | 0o755, f.read())
        for each in extra:
            with open(each, "rb") as f:
                writer.entry(f"guest/{os.path.basename(each)}", stat.S_IFREG | 0o755, f.read())
        writer.entry("guest/tests", stat.S_IFDIR | 0o755)
        for folder in ("support", "platform", "vm"):
            writer.tree(os.path.join(SOURCE, "tests", folder), f"guest/tests/{folder}")
        writer.close()


def qemu_command(guest, initrd, smp=2):
    command = [*guest.qemu, "-smp", str(smp), "-m", str(guest.memory), "-accel", "tcg",
               "-display", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot", "-nic", "none",
               "-kernel", os.path.join(guest.folder, "kernel"), "-initrd", initrd,
               "-append", f"console={guest.console} panic=-1 loglevel=4"]
    if any(bus_of(card) == "usb" for card in guest.cards):
        command += ["-device", "qemu-xhci"]
    for number, card in enumerate(guest.cards):
        # No option ROM on a PCI card: the kernel is booted directly.
        rom = ",romfile=" if bus_of(card) == "pci" else ""
        command += ["-netdev", f"hubport,id=card{number},hubid=0",
                    "-device", f"{card},netdev=card{number}{rom}"]
    return command


def runs_of(guest):
    """What the guest's boots run, each a boot of its own (tests/vm/
    test_guests.py): the report's tests, and where the guest runs the churn
    tests the sustained churn and the torn dumps apart."""
    return ("report", "churn", "torn") if guest.churn else ("report",)


# Boots that may be made in all, where a kernel dies before its /init runs:
# under TCG with two processors, 7.3's kernel was seen to die of a trap in
# its own code patching (an "Oops: int3" while its clock source switched),
# once in some ten boots, before any test ran.
BOOTS = 3


def boot(guest, program, job, timeout, extra=()):
    """Boots `guest` with `program` (and the programs `extra` beside it),
    runs the shell text `job` in its /guest (the tests under /guest/tests)
    and gives (status, console text): the job's status, or None where the
    guest never told it. A kernel that dies before /init starts is booted
    again (BOOTS in all), its console kept in the text."""
    work = tempfile.mkdtemp(prefix="listadapters-guest-")
    try:
        initrd = os.path.join(work, "initrd")
        job_archive(os.path.join(work, "job.cpio"), program, job, extra)
        with open(initrd, "wb") as out:
            for part in (root_archive(guest), os.path.join(work, "job.cpio")):
                with open(part, "rb") as f:
                    shutil.copyfileobj(f, out)
        consoles = []
        for attempt in range(1, BOOTS + 1):
            try:
                finished = subprocess.run(qemu_command(guest, initrd), stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
                console = finished.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired as expired:
                console = (expired.stdout or b"").decode("utf-8", "replace") + f"\n(no end after {timeout} s)"
            consoles.append(console)
            if any(line.startswith(STARTED) for line in console.splitlines()) or attempt == BOOTS:
                break
            consoles.append(f"\n(boot {attempt} of {BOOTS}: the kernel died before /init; booting again)\n")
        status = None
        for line in console.splitlines():
            if line.startswith(STATUS):
                status = int(line.split()[1])
        return status, "".join(consoles)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    if sys.argv[1:] == ["--roots"]:
        # A root that cannot be made (a mirror that lacks one architecture's
        # files) is named and the others made: that guest's test then says
        # it has no root, and fails in CI; the rest of the tests run.
        for name, each in GUESTS.items():
            try:
                make_root(each)
            except subprocess.CalledProcessError as error:
                print(f"guests.py: the root of {name} could not be made (make-guest-root ended with "
                      f"{error.returncode}); its test will say so", file=sys.stderr)
    elif len(sys.argv) == 3 and sys.argv[1] == "--of":
        print(" ".join(f"{name}:{run}" for name, each in GUESTS.items() if each.arch == sys.argv[2]
                       for run in runs_of(each)))
    else:
        sys.exit("usage: tests/vm/guests.py --roots | --of ARCH")
