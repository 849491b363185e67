"""The .deb that CPack makes for the preset's architecture: its control
fields, dependencies and files, installed with dpkg into a temporary root,
and the installed tool run from there (under its emulator where the
architecture is another's), reporting a namespace as the native build does."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import commands, namespaces  # noqa: E402

BUILD = os.environ["LISTADAPTERS_BUILD"]
# Debian's name of the architecture the preset builds for.
ARCHITECTURE = os.environ["LISTADAPTERS_ARCHITECTURE"]
# The command line that runs one of its programs here (empty where it runs natively).
EMULATOR = os.environ.get("LISTADAPTERS_EMULATOR", "").split()
# The machine's own build, which the linux preset makes, to compare with.
NATIVE = os.environ["LISTADAPTERS_NATIVE"]


# glibc's calls that take or give time in 32 bits on a 32-bit machine, each
# with a 64-bit twin (__clock_gettime64, __stat64_time64, ...) that a build
# with _TIME_BITS=64 calls instead.
TIME_32_CALLS = {
    "clock_gettime", "clock_settime", "clock_getres", "clock_nanosleep", "time", "gettimeofday", "settimeofday",
    "nanosleep", "stat", "fstat", "lstat", "fstatat", "stat64", "fstat64", "lstat64", "fstatat64", "select",
    "pselect", "ppoll", "ioctl", "fcntl", "fcntl64", "setsockopt", "getsockopt", "recvmsg", "sendmsg", "recvmmsg",
    "sendmmsg", "futimens", "utimensat", "utime", "utimes", "futimes", "lutimes", "mktime", "timegm", "localtime",
    "localtime_r", "gmtime", "gmtime_r", "ctime", "ctime_r", "difftime", "timer_settime", "timer_gettime",
    "timerfd_settime", "timerfd_gettime", "sigtimedwait", "sem_timedwait", "pthread_cond_timedwait",
    "pthread_mutex_timedlock", "wait3", "wait4", "getrusage", "adjtime", "getitimer", "setitimer",
}


def hardening_check_options():
    """The checks left out, each where the installed hardening-check knows
    it (Debian 13's knows --nobranchprotection, and Debian 12's refuses it)."""
    usage = subprocess.run(["hardening-check", "--help"], capture_output=True, text=True).stdout
    # The compiler's control-flow protection is not visible to the check;
    # branch protection is AArch64's BTI and PAC, which Debian 12's cross
    # toolchain and its C++ run-time pieces linked into the tool do not carry.
    return [option for option in ("--nocfprotection", "--nobranchprotection") if option in usage]


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="listadapters-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        commands.run("cpack", "-G", "DEB", "-B", cls.work, cwd=BUILD)
        (cls.package,) = glob.glob(os.path.join(cls.work, "*.deb"))
        # A package of another architecture is installed into the root as it is.
        foreign = [] if ARCHITECTURE == commands.run("dpkg", "--print-architecture").stdout.strip() \
            else ["--force-architecture"]
        cls.root = os.path.join(cls.work, "root")
        admin = os.path.join(cls.root, "var", "lib", "dpkg")
        os.makedirs(os.path.join(admin, "info"))
        os.makedirs(os.path.join(admin, "updates"))
        open(os.path.join(admin, "status"), "w").close()
        # The run-time libraries live in the machine's own database, not this root's.
        cls.install = subprocess.run(["dpkg", f"--root={cls.root}", "--force-depends", "--force-not-root",
                                      "--force-script-chrootless", *foreign, "-i", cls.package],
                                     capture_output=True, text=True)

    def test_names_its_architecture(self):
        self.assertTrue(os.path.basename(self.package).endswith(f"_{ARCHITECTURE}.deb"), self.package)
        self.assertEqual(commands.run("dpkg-deb", "-f", self.package, "Architecture").stdout.strip(), ARCHITECTURE)

    def test_declares_the_c_library_and_libmnl_run_time(self):
        depends = commands.run("dpkg-deb", "-f", self.package, "Depends").stdout.strip()
        names = [dependency.split()[0] for dependency in depends.split(", ")]
        # The C++ run-time's few pieces are in the program itself.
        self.assertEqual(sorted(names), ["libc6", "libmnl0"], depends)

    def test_the_name_databases_are_recommended_and_suggested(self):
        # The small PCI ID file names cards where udev is absent; udev, a
        # system service, is only suggested, so a container is not given it.
        fields = {field: commands.run("dpkg-deb", "-f", self.package, field).stdout.strip()
                  for field in ("Recommends", "Suggests")}
        self.assertEqual(fields, {"Recommends": "pci.ids", "Suggests": "udev"})

    def test_installs_the_tool_and_its_manual_page(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        tool = os.path.join(self.root, "usr", "bin", "listadapters")
        self.assertTrue(os.access(tool, os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.root, "usr", "share", "man", "man1", "listadapters.1.gz")))
        with open(os.path.join(self.root, "var", "lib", "dpkg", "status")) as f:
            status = f.read()
        self.assertIn("Package: listadapters\nStatus: install ok installed", status)

    def test_lintian_finds_no_error_or_warning(self):
        finished = subprocess.run(["lintian", "--tag-display-limit", "0", self.package], capture_output=True, text=True)
        findings = [line for line in finished.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(findings, [], finished.stderr)
        # A lintian that could not read the package says so only in its status.
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)

    def test_the_tool_is_hardened(self):
        tool = os.path.join(self.root, "usr", "bin", "listadapters")
        finished = subprocess.run(["hardening-check", *hardening_check_options(), tool],
                                  capture_output=True, text=True)
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)

    def test_the_tool_counts_time_in_64_bits_only(self):
        """On a 32-bit machine, glibc keeps the 32-bit time calls under their
        old names beside the 64-bit ones (__clock_gettime64): the tool
        imports none of the old, which run out in 2038."""
        tool = os.path.join(self.root, "usr", "bin", "listadapters")
        header = subprocess.run(["readelf", "-h", tool], capture_output=True, text=True, check=True).stdout
        if "ELF32" not in header:
            self.skipTest("a 64-bit program: its time is 64 bits")
        symbols = subprocess.run(["readelf", "--dyn-syms", "-W", tool], capture_output=True, text=True,
                                 check=True).stdout
        imported = {line.split()[7].split("@")[0] for line in symbols.splitlines()
                    if len(line.split()) >= 8 and line.split()[6] == "UND"}
        self.assertEqual(imported & TIME_32_CALLS, set())

    def test_ships_the_licence_and_changelog(self):
        docs = os.path.join(self.root, "usr", "share", "doc", "listadapters")
        with open(os.path.join(docs, "copyright")) as f:
            self.assertTrue(f.read().startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"))
        self.assertTrue(os.path.isfile(os.path.join(docs, "changelog.gz")))

    # The kernel's name of the machine, /proc/cpuinfo's model name, and
    # whether the armhf package (ARMv7 code) refuses the processor.
    PROCESSORS = [
        ("armv6l", "ARMv6-compatible processor rev 7 (v6l)", True),  # a Pi 1, Zero or Zero W
        ("armv7l", "ARMv6-compatible processor rev 7 (v6l)", True),  # an ARMv6 core whichever name the kernel gives
        ("armv6l", "", True),  # a /proc/cpuinfo that names no model
        ("armv7l", "ARMv7 Processor rev 5 (v7l)", False),  # a Pi 2
        ("armv8l", "ARMv8 Processor rev 4 (v8l)", False),  # a Pi 3 or Zero 2 W under a 32-bit ARM kernel
        ("aarch64", "", False),  # a Pi 3, 4 or 5 under a 64-bit kernel, which names no model
    ]

    def test_only_the_armhf_package_has_a_preinst(self):
        control = os.path.join(self.work, "control-only")
        commands.run("dpkg-deb", "-e", self.package, control)
        self.assertEqual(os.path.exists(os.path.join(control, "preinst")), ARCHITECTURE == "armhf")

    @unittest.skipUnless(ARCHITECTURE == "armhf", "only the armhf package has a preinst")
    @unittest.skipUnless(os.geteuid() == 0, "needs root: it mounts a /proc/cpuinfo of its own")
    def test_the_armhf_preinst_refuses_an_armv6_processor(self):
        control = os.path.join(self.work, "control")
        commands.run("dpkg-deb", "-e", self.package, control)
        preinst = os.path.join(control, "preinst")
        version = commands.run("dpkg-deb", "-f", self.package, "Version").stdout.strip()
        with open(preinst) as f:
            self.assertIn("\nprogram_arm_architecture=7\n", f.read())
        for machine, model, refused in self.PROCESSORS:
            with self.subTest(machine=machine, model=model):
                fake = tempfile.mkdtemp(dir=self.work)
                with open(os.path.join(fake, "uname"), "w") as f:
                    f.write(f"#!/bin/sh\necho {machine}\n")
                os.chmod(os.path.join(fake, "uname"), 0o755)
                with open(os.path.join(fake, "cpuinfo"), "w") as f:
                    f.write("processor\t: 0\n" + (f"model name\t: {model}\n" if model else "") +
                            "BogoMIPS\t: 697.95\nCPU architecture: 7\n")
                finished = subprocess.run(
                    ["unshare", "--mount", "sh", "-c", 'mount --bind "$1/cpuinfo" /proc/cpuinfo && '
                     'PATH="$1:$PATH" "$2" install', "-", fake, preinst], capture_output=True, text=True)
                if refused:
                    self.assertEqual(finished.returncode, 1)
                    static = f"listadapters-{re.escape(version.split('-')[0])}-linux-armel"
                    self.assertRegex(finished.stderr, r"^listadapters: this processor is ARMv6 and this "
                                     r"package's program needs ARMv7 or later\.\n"
                                     rf"(.*\n)*  /usr/lib/apt/apt-helper download-file URL/{static}\.tar\.gz "
                                     rf"{static}\.tar\.gz\n(.*\n)*.*install -m 755 {static}/listadapters "
                                     r"/usr/local/bin/\n.*dpkg-buildpackage -b -uc -us\n\Z")
                else:
                    self.assertEqual((finished.returncode, finished.stderr), (0, ""))
        # The same package built on the Pi by Raspberry Pi OS's compiler, whose program is ARMv6 code.
        built_on_the_pi = os.path.join(self.work, "preinst-armv6")
        with open(preinst) as f, open(built_on_the_pi, "w") as g:
            g.write(re.sub(r"\nprogram_arm_architecture=\d*\n", "\nprogram_arm_architecture=6\n", f.read()))
        os.chmod(built_on_the_pi, 0o755)
        fake = tempfile.mkdtemp(dir=self.work)
        with open(os.path.join(fake, "uname"), "w") as f:
            f.write("#!/bin/sh\necho armv6l\n")
        os.chmod(os.path.join(fake, "uname"), 0o755)
        finished = subprocess.run(["sh", "-c", 'PATH="$1:$PATH" "$2" install', "-", fake, built_on_the_pi],
                                  capture_output=True, text=True)
        self.assertEqual((finished.returncode, finished.stderr), (0, ""))

    @unittest.skipUnless(ARCHITECTURE == "armhf", "only the armhf package has a preinst")
    @unittest.skipUnless(os.geteuid() == 0, "needs root: it mounts a /proc/cpuinfo and /usr/local/bin of its own")
    def test_the_refusals_commands_install_a_program_that_runs(self):
        """The commands the refusal prints, run as root in an empty folder,
        fetch the static program from the repository's address (taken from
        its apt source, as the README adds it), check it against the signed
        SHA256SUMS with the repository's key, and install it in
        /usr/local/bin, where it runs. Here the address is a folder of the
        test's, its key a throwaway one and its program this build's static
        one under the archive's name."""
        static = os.environ.get("LISTADAPTERS_STATIC", "")
        if not static:
            self.skipTest("no static program in this build (scripts/libmnl-source)")
        work = tempfile.mkdtemp(dir=self.work)
        version = commands.run("dpkg-deb", "-f", self.package, "Version").stdout.strip().split("-")[0]
        name = f"listadapters-{version}-linux-armel"
        release, staged = os.path.join(work, "release"), os.path.join(work, "staged", name)
        os.makedirs(release)
        os.makedirs(staged)
        shutil.copy(static, os.path.join(staged, "listadapters"))
        commands.run(sys.executable, os.path.join(os.environ["LISTADAPTERS_SOURCE"], "cmake", "reproducible_tar.py"),
                     staged, os.path.join(release, f"{name}.tar.gz"), "1700000000")
        with open(os.path.join(release, "SHA256SUMS"), "w") as f:
            f.write(commands.run("sha256sum", f"{name}.tar.gz", cwd=release).stdout)
        home = os.path.join(work, "gnupg")
        os.makedirs(home, mode=0o700)
        gpg = ["gpg", "--batch", "--homedir", home]
        commands.run(*gpg, "--passphrase", "", "--quick-gen-key", "listadapters test <test@example.org>",
                     "default", "default", "never")
        commands.run(*gpg, "--output", os.path.join(work, "key.gpg"), "--export")
        commands.run(*gpg, "--armor", "--detach-sign", "--output", os.path.join(release, "SHA256SUMS.asc"),
                     os.path.join(release, "SHA256SUMS"))
        sources = os.path.join(work, "sources.list.d")
        os.makedirs(sources)
        with open(os.path.join(sources, "listadapters.list"), "w") as f:
            f.write(f"deb [signed-by=/usr/share/keyrings/listadapters-archive-keyring.gpg] file://{release} stable main\n")
        with open(os.path.join(work, "cpuinfo"), "w") as f:
            f.write("processor\t: 0\nmodel name\t: ARMv6-compatible processor rev 7 (v6l)\n")
        control = os.path.join(self.work, "control-commands")
        commands.run("dpkg-deb", "-e", self.package, control)
        folder = os.path.join(work, "empty")
        os.makedirs(folder)
        script = f"""set -e
            mount --bind {work}/cpuinfo /proc/cpuinfo
            mount --bind {sources} /etc/apt/sources.list.d
            mount -t tmpfs tmpfs /usr/share/keyrings && cp {work}/key.gpg /usr/share/keyrings/listadapters-archive-keyring.gpg
            mount -t tmpfs tmpfs /usr/local/bin
            ! {control}/preinst install 2>{work}/said
            sed -n '/^Install the static/,/^Or build/p' {work}/said | sed -n 's/^  //p' >{work}/commands
            cd {folder} && sh -e {work}/commands >{work}/ran 2>&1
            exec {' '.join(EMULATOR)} /usr/local/bin/listadapters </dev/null"""
        finished = subprocess.run(["unshare", "--mount", "sh", "-c", script], capture_output=True, text=True)
        with open(os.path.join(work, "commands")) as f:
            lines = f.read()
        ran = ""
        if os.path.exists(os.path.join(work, "ran")):
            with open(os.path.join(work, "ran")) as f:
                ran = f.read()
        self.assertEqual(len(lines.splitlines()), 5, lines)
        self.assertEqual(finished.returncode, 0, lines + ran + finished.stderr)
        self.assertIn("SIZEOF IP_ADAPTER_INFO", finished.stdout)

    def run_installed_tool(self, namespace):
        tool = os.path.join(self.root, "usr", "bin", "listadapters")
        with open(os.devnull, "rb") as no_input:
            return namespace.exec_command([*EMULATOR, tool], stdin=no_input, capture_output=True, timeout=120)

    @namespaces.require_root
    def test_the_installed_tool_reports_a_namespace_as_the_native_build(self):
        if not os.access(NATIVE, os.X_OK):
            self.fail(f"no native build at {NATIVE} to compare with (the linux preset builds it)")
        topology = namespaces.Topology("deb")
        self.addCleanup(topology.delete)
        installed = self.run_installed_tool(topology.host)
        with open(os.devnull, "rb") as no_input:
            native = topology.host.exec_command([NATIVE], stdin=no_input, capture_output=True, timeout=60)
        self.assertEqual((installed.returncode, installed.stderr), (0, b""))
        self.assertTrue(installed.stdout.startswith(b"SIZEOF IP_ADAPTER_INFO: 640\r\n\r\n"))
        self.assertTrue(installed.stdout.endswith(b"Press any key to exit...\r\n"))
        self.assertEqual(installed.stdout, native.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
