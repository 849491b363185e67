"""The Debian source package (debian/): made from the tracked files as
Debian's own tools make it, built to the .deb of this machine's
architecture with the unit tests run where Debian's builders build (a
network namespace with loopback alone), with Debian's flags and libraries,
and neither found wanting by lintian, blhc or hardening-check; the version
is written once."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
VERSION = os.environ["LISTADAPTERS_VERSION"]
# The preset's build, whose CPack package the presets' package tests check.
BUILD = os.environ["LISTADAPTERS_BUILD"]


def run(command, **kwargs):
    finished = subprocess.run(command, capture_output=True, text=True, timeout=1800, **kwargs)
    if finished.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {finished.returncode}:\n"
                             f"{finished.stdout[-3000:]}{finished.stderr[-3000:]}")
    return finished


def lintian(path):
    """Lintian's errors and warnings of a package (its informational tags
    are left out), and its status. A lintian older than the package's
    Standards-Version (Debian 12's knows 4.6.2 at most) warns of that alone,
    which asks for a newer lintian: that warning is let pass."""
    finished = subprocess.run(["lintian", "--fail-on", "error,warning", path], capture_output=True, text=True)
    said = [line for line in finished.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    kept = [line for line in said if not re.match(r"^W: \S+ source: newer-standards-version ", line)]
    # Lintian's status for tags of the levels it fails on is 2.
    status = 0 if said and not kept and finished.returncode == 2 else finished.returncode
    return status, kept


# hardening-check's option that leaves out each check, by the dpkg-buildflags
# hardening feature that gives what it looks for, and by the check's name.
CHECK_OF_FEATURE = {
    "pie": ["--nopie"], "stackprotector": ["--nostackprotector"], "fortify": ["--nofortify"],
    "relro": ["--norelro"], "bindnow": ["--nobindnow"], "stackclash": ["--nostackclash"],
    "branch": ["--nocfprotection", "--nobranchprotection"],
}
OPTION_OF_CHECK = {"Control flow integrity": "--nocfprotection", "Branch Protection": "--nobranchprotection",
                   "Stack clash protection": "--nostackclash"}


def hardening_check_options(work):
    """The checks of what this machine's toolchain does not give with dpkg's
    hardening=+all, each where the installed hardening-check knows it:
    what dpkg has no feature for (Debian 12's has no stack clash or branch
    protection), and what no program built here with dpkg's flags carries
    (Debian 13's C library start files carry no IBT or SHSTK property, so
    no program linked there does), as a one-line program shows."""
    environment = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    said = subprocess.run(["dpkg-buildflags", "--query-features", "hardening"], capture_output=True, text=True,
                          check=True, env=environment).stdout
    enabled = {feature for feature, state in re.findall(r"Feature: (\S+)\nEnabled: (\S+)", said) if state == "yes"}
    usage = subprocess.run(["hardening-check", "--help"], capture_output=True, text=True).stdout
    options = {option for feature, names in CHECK_OF_FEATURE.items() if feature not in enabled
               for option in names if option in usage}
    flags = {name: subprocess.run(["dpkg-buildflags", "--get", name], capture_output=True, text=True, check=True,
                                  env=environment).stdout.split() for name in ("CXXFLAGS", "CPPFLAGS", "LDFLAGS")}
    source, program = os.path.join(work, "control.cpp"), os.path.join(work, "control")
    with open(source, "w") as f:
        f.write("#include <cstdio>\nint main(int count, char**) { std::printf(\"%d\\n\", count); }\n")
    run(["c++", *flags["CPPFLAGS"], *flags["CXXFLAGS"], *flags["LDFLAGS"], source, "-o", program])
    control = subprocess.run(["hardening-check", *sorted(options), program], capture_output=True, text=True).stdout
    for check, option in OPTION_OF_CHECK.items():
        if re.search(rf"^ {check}: no\b", control, re.M) and option in usage:
            options.add(option)
    return sorted(options)


class SourcePackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="listadapters-source-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        tree = os.path.join(cls.work, f"listadapters-{VERSION}")
        # The tracked files as the working tree has them, and nothing built.
        files = run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
        files = files.stdout.split("\0")
        for name in filter(None, files):
            if os.path.isfile(os.path.join(SOURCE, name)):
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE, name), os.path.join(tree, name))
        environment = dict(os.environ, DEB_BUILD_OPTIONS=f"parallel={os.cpu_count()}")
        environment.pop("CI", None)  # a package build is not the project's CI: what it cannot run it skips
        run(["dpkg-buildpackage", "--no-sign", "-S", "-d"], cwd=tree, env=environment)
        cls.plain = os.path.join(cls.work, "plain", os.path.basename(tree))
        shutil.copytree(tree, cls.plain, symlinks=True)
        # sbuild's unshare mode and pbuilder build with loopback alone.
        alone = ["unshare", "--net"] if os.geteuid() == 0 else []
        build = subprocess.run([*alone, "dpkg-buildpackage", "--no-sign", "-b"], cwd=tree, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=1800)
        # The environment line a buildd's log starts with, by which blhc knows
        # how many jobs ran side by side.
        cls.log = f"DEB_BUILD_OPTIONS={environment['DEB_BUILD_OPTIONS']}\n" + build.stdout
        if build.returncode != 0:
            raise AssertionError(f"dpkg-buildpackage -b ended with {build.returncode}:\n{cls.log[-6000:]}")
        cls.tree = tree
        (cls.dsc,) = glob.glob(os.path.join(cls.work, "*.dsc"))
        cls.deb = os.path.join(cls.work, f"listadapters_{VERSION}_"
                               f"{run(['dpkg', '--print-architecture']).stdout.strip()}.deb")

    def test_the_source_package_names_the_projects_version(self):
        with open(self.dsc) as f:
            self.assertIn(f"\nVersion: {VERSION}\n", f.read())

    def test_lintian_finds_no_error_or_warning(self):
        for package in (self.dsc, self.deb):
            with self.subTest(package=os.path.basename(package)):
                status, said = lintian(package)
                self.assertEqual((status, said), (0, []))

    def test_the_deb_holds_the_tool_and_declares_what_it_needs(self):
        control = run(["dpkg-deb", "--field", self.deb, "Depends", "Recommends", "Suggests"]).stdout
        self.assertRegex(control, r"Depends: .*libc6 \(>= [\d.]+\).*libmnl0")
        self.assertIn("Recommends: pci.ids", control)
        self.assertIn("Suggests: udev", control)
        contents = run(["dpkg-deb", "--contents", self.deb]).stdout
        for path in ("./usr/bin/listadapters", "./usr/share/man/man1/listadapters.1.gz",
                     "./usr/share/doc/listadapters/copyright", "./usr/share/doc/listadapters/changelog.gz"):
            self.assertIn(path, contents)

    def test_the_deb_is_cpacks_in_what_it_holds_and_declares(self):
        """The two ways to a .deb (the release's, from the source package, and
        the one each preset's tests check, from CPack) give the same package:
        the same files, fields and maintainer scripts, but for the C++
        run-time, which Debian's build takes from Debian's libstdc++6."""
        cpack = os.path.join(self.work, "cpack")
        run(["cpack", "-G", "DEB", "-B", cpack], cwd=BUILD)
        (other,) = glob.glob(os.path.join(cpack, "*.deb"))

        def held(deb):
            fields = run(["dpkg-deb", "--field", deb, "Package", "Version", "Architecture", "Section", "Priority",
                          "Recommends", "Suggests", "Description"]).stdout
            depends = {entry.split()[0] for entry in run(["dpkg-deb", "-f", deb, "Depends"]).stdout.split(",")}
            files = sorted(line.split()[5] for line in run(["dpkg-deb", "--contents", deb]).stdout.splitlines())
            control = os.path.join(self.work, "control-" + os.path.basename(os.path.dirname(deb)))
            run(["dpkg-deb", "--control", deb, control])
            return fields, depends, files, sorted(os.listdir(control))

        ours, theirs = held(self.deb), held(other)
        self.assertEqual((ours[0], ours[2], ours[3]), (theirs[0], theirs[2], theirs[3]))
        self.assertEqual(ours[1] - theirs[1], {"libstdc++6", "libgcc-s1"})
        self.assertEqual(theirs[1] - ours[1], set())

    def installed_tool(self):
        unpacked = os.path.join(self.work, "unpacked")
        if not os.path.isdir(unpacked):
            run(["dpkg-deb", "-x", self.deb, unpacked])
        return os.path.join(unpacked, "usr", "bin", "listadapters")

    def test_the_tool_links_debians_cxx_run_time(self):
        dynamic = run(["readelf", "-d", self.installed_tool()]).stdout
        self.assertIn("Shared library: [libstdc++.so.6]", dynamic)

    def test_blhc_finds_every_flag_of_dpkgs(self):
        log = os.path.join(self.work, "build.log")
        with open(log, "w") as f:
            f.write(self.log)
        finished = subprocess.run(["blhc", "--buildd", log], capture_output=True, text=True)
        # --buildd reports in tags: I- lines are information, not findings.
        findings = [line for line in finished.stdout.splitlines() if not line.startswith("I-")]
        self.assertEqual((finished.returncode, findings), (0, []), finished.stdout + finished.stderr)

    def test_hardening_check_finds_every_protection(self):
        finished = subprocess.run(["hardening-check", *hardening_check_options(self.work), self.installed_tool()],
                                  capture_output=True, text=True)
        self.assertEqual(finished.returncode, 0, finished.stdout + finished.stderr)

    def test_the_unit_tests_ran_at_build_time_with_loopback_alone(self):
        self.assertRegex(self.log, r"\n100% tests passed, 0 tests failed out of [1-9]\d*\n")
        if os.geteuid() == 0:
            self.assertIn("needs an adapter other than loopback", self.log)

    def test_noopt_and_the_nocheck_profile(self):
        """DEB_BUILD_OPTIONS=noopt builds every file at dpkg's -O0, none at
        -O2 or -Os; the nocheck profile alone, as a builder gives it (no
        nocheck option, no test build dependencies), builds no test."""
        environment = dict(os.environ, DEB_BUILD_OPTIONS=f"noopt parallel={os.cpu_count()}",
                           DEB_BUILD_PROFILES="nocheck")
        environment.pop("CI", None)
        build = subprocess.run(["dpkg-buildpackage", "--no-sign", "-b", "-d"], cwd=self.plain, env=environment,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=1800)
        self.assertEqual(build.returncode, 0, build.stdout[-6000:])
        compiles = [line for line in build.stdout.splitlines() if re.search(r"\s-c\s\S+\.cpp\b", line)]
        self.assertTrue(compiles, "no compile line in the log")
        for line in compiles:
            self.assertIn("-O0", line.split())
            self.assertFalse({"-O2", "-Os"} & set(line.split()), line)
        self.assertFalse([line for line in compiles if "/tests/" in line], "a test was built")
        self.assertNotIn("tests passed", build.stdout)

    def test_only_the_armhf_package_has_a_preinst(self):
        """debhelper takes debian/listadapters.preinst.armhf for armhf alone,
        with the ARM architecture of armhf's compiler and the package's
        version written in."""
        self.assertFalse(os.path.exists(os.path.join(self.tree, "debian", "listadapters", "DEBIAN", "preinst")))
        if shutil.which("arm-linux-gnueabihf-g++") is None:
            self.skipTest("no armhf compiler (g++-arm-linux-gnueabihf)")
        run(["dpkg-architecture", "-a", "armhf", "-c", "debian/rules", "override_dh_installdeb"], cwd=self.tree)
        with open(os.path.join(self.tree, "debian", "listadapters", "DEBIAN", "preinst")) as f:
            preinst = f.read()
        self.assertIn("\nprogram_arm_architecture=7\n", preinst)
        self.assertIn(f"static=listadapters-{VERSION.split('-')[0]}-linux-armel\n", preinst)
        self.assertNotRegex(preinst, r"#[A-Z_.]+#")


if __name__ == "__main__":
    unittest.main(verbosity=2)
