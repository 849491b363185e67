"""contrib/fleet/ as an administrator meets it: Ansible from a control
namespace, over ssh to three hosts (network namespaces on a bridge, each
with Debian's sshd and the test's own keys) and a fourth that is down.
reports.yml brings each host's report byte for byte as the tool writes it
there, and nothing of the host that is down; a second run changes nothing,
an alias changed on one host changes that host's report alone (--diff
shows it), --check writes nothing, a relative folder is the caller's; the
facts module gives each host's links as ip -j does, and a host whose tool
is missing fails saying so; table turns the reports into one CSV; the
collection builds and installs with ansible-galaxy and ansible-doc reads
its module; install.yml adds the repository to a fresh Debian root and
installs the package, keeps no key but the release key, and changes
nothing the second time. Only the test's namespaces and loopback carry its
traffic (and the fresh root's own installs, Debian's mirror)."""

import base64
import csv
import functools
import glob
import hashlib
import http.server
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import fresh_root, namespaces, report  # noqa: E402
from support.fleet import Ssh, recap, run, sshd_config  # noqa: E402

SOURCE = os.environ["LISTADAPTERS_SOURCE"]
BUILD = os.environ["LISTADAPTERS_BUILD"]
TOOL = os.environ["LISTADAPTERS"]
FLEET = os.path.join(SOURCE, "contrib", "fleet")
COLLECTION = os.path.join(FLEET, "collections", "ansible_collections", "listadapters", "fleet")
NEEDS = ("ansible-playbook", "ansible-galaxy", "ansible-doc", "ssh", "ssh-keygen", "sshd", "debootstrap",
         "apt-ftparchive", "gpg")


# The hosts and their addresses on the bridge, and the alias each gives a
# link of its own (bravo's one a spreadsheet would take for a formula).
HOSTS = {"alpha": ("10.98.0.11", "rack 1"), "bravo": ("10.98.0.12", '=HYPERLINK("x")'),
         "charlie": ("10.98.0.13", "spare")}
DOWN = ("delta", "10.98.0.14")
# The hosts that are up, as an Ansible pattern.
UP = ":".join(HOSTS)


def check_tools(test_class):
    missing = [tool for tool in NEEDS if shutil.which(tool, path=os.environ["PATH"] + ":/usr/sbin:/usr/bin") is None]
    if missing:
        if os.environ.get("CI"):
            raise AssertionError(f"missing in CI: {' '.join(missing)} (scripts/packages/test)")
        raise unittest.SkipTest(f"missing: {' '.join(missing)}")


def build_fleet(cls, tag, hosts, down):
    """The test's folder and ssh (cls.work, cls.ssh), a control namespace
    with a bridge, and on it a namespace for each of `hosts` (name:
    (address, alias)) with its sshd, and for `down` (name, address) without
    one: cls.control, cls.hosts (name: namespace) and cls.links (name: the
    control's end of the host's link)."""
    check_tools(cls)
    cls.work = tempfile.mkdtemp(prefix="listadapters-fleet-", dir="/var/tmp")
    cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
    cls.ssh = Ssh(cls.work)
    cls.addClassCleanup(cls.ssh.stop)
    cls.control = namespaces.for_class(cls, f"{tag}-ctl")
    cls.control.ip("link", "add", "br0", "type", "bridge")
    cls.control.ip("addr", "add", "10.98.0.1/24", "dev", "br0")
    cls.control.ip("link", "set", "br0", "up")
    cls.hosts, cls.links = {}, {}
    for number, (name, (address, alias)) in enumerate([*hosts.items(), (down[0], (down[1], "down"))]):
        host = namespaces.for_class(cls, f"{tag}-{name}")
        namespaces.veth_pair(cls.control, f"to{number}", host, "eth0")
        cls.control.ip("link", "set", f"to{number}", "master", "br0")
        host.ip("addr", "add", f"{address}/24", "dev", "eth0")
        host.ip("route", "add", "default", "via", "10.98.0.1")
        host.ip("link", "add", "svc0", "type", "bridge")
        host.ip("link", "set", "svc0", "alias", alias)
        host.ip("addr", "add", f"192.0.2.{number + 1}/28", "dev", "svc0")
        host.ip("link", "set", "svc0", "up")
        cls.hosts[name], cls.links[name] = host, f"to{number}"
        if name == down[0]:
            continue  # the host is there, its ssh is not
        config = os.path.join(cls.work, f"sshd-{name}.conf")
        sshd_config(config, address, 22, cls.ssh.host_key, cls.ssh.authorized_keys,
                    os.path.join(cls.work, f"sshd-{name}.pid"))
        cls.ssh.start_sshd(["ip", "netns", "exec", host.name, shutil.which("sshd", path="/usr/sbin"),
                            "-D", "-e", "-f", config], address, 22,
                           ["ip", "netns", "exec", host.name, "ss", "-Hltn", f"src {address}:22"])


@namespaces.require_root
class Reports(unittest.TestCase):
    """reports.yml and table over three hosts that are up and one that is down."""

    @classmethod
    def setUpClass(cls):
        build_fleet(cls, f"lf{os.getpid()}", HOSTS, DOWN)
        cls.inventory = inventory = cls.ssh.inventory("inventory", [(name, address, 22) for name, (address, _) in HOSTS.items()]
                                      + [(DOWN[0], DOWN[1], 22)])
        cls.reports = os.path.join(cls.work, "reports")
        cls.finished, cls.seconds = cls.ssh.playbook(inventory, os.path.join(FLEET, "reports.yml"),
                                                     "-e", f"reports_dir={cls.reports}", "-e", f"listadapters={TOOL}",
                                                     namespace=cls.control)
        print(f"reports.yml: {len(HOSTS)} hosts and one down in {cls.seconds:.1f} s", file=sys.stderr)

    def report_taken_in(self, name):
        with open(os.devnull, "rb") as no_input:
            taken = self.hosts[name].exec_command([TOOL], stdin=no_input, capture_output=True, timeout=60)
        self.assertEqual((taken.returncode, taken.stderr), (0, b""))
        return taken.stdout

    def test_every_host_up_gives_its_report_byte_for_byte(self):
        counts = recap(self.finished.stdout)
        for name in HOSTS:
            with self.subTest(host=name):
                self.assertEqual((counts[name]["failed"], counts[name]["unreachable"]), (0, 0),
                                 self.finished.stdout[-3000:])
                with open(os.path.join(self.reports, f"{name}.txt"), "rb") as f:
                    saved = f.read()
                self.assertEqual(saved, self.report_taken_in(name))
                self.assertTrue(saved.endswith(b"Press any key to exit...\r\n"))

    def test_the_host_that_is_down_is_named_and_leaves_no_file(self):
        # ansible-playbook's status for a host it could not reach.
        self.assertEqual(self.finished.returncode, 4, self.finished.stdout[-3000:] + self.finished.stderr[-2000:])
        self.assertEqual(recap(self.finished.stdout)[DOWN[0]]["unreachable"], 1)
        self.assertEqual(sorted(os.listdir(self.reports)), sorted([f"{name}.txt" for name in HOSTS] + ["MANIFEST.json"]))
        self.assertEqual(self.manifest(self.reports)["hosts"][DOWN[0]], {"status": "not taken", "report": "none"})

    @staticmethod
    def manifest(folder):
        with open(os.path.join(folder, "MANIFEST.json")) as f:
            return json.load(f)

    def test_the_manifest_names_each_report_taken_with_its_sha256(self):
        entries = self.manifest(self.reports)["hosts"]
        for name in HOSTS:
            with self.subTest(host=name):
                with open(os.path.join(self.reports, f"{name}.txt"), "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                self.assertEqual((entries[name]["status"], entries[name]["sha256"]), ("taken", digest))
                self.assertRegex(entries[name]["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")

    def test_the_table_has_a_row_per_host_and_adapter_as_the_kernel_has_them(self):
        folder = os.path.join(self.work, "table")
        shutil.copytree(self.reports, folder)
        with open(os.path.join(folder, "alpha.txt"), "rb") as f:
            whole = f.read()
        # A report cut short, as a full disk leaves one.
        with open(os.path.join(folder, "echo.txt"), "wb") as f:
            f.write(whole[: len(whole) // 2])
        made = subprocess.run([os.path.join(FLEET, "table"), folder], capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)
        # echo is no host of the run that made the manifest: its report is stale too.
        self.assertRegex(made.stderr.decode(), rf"^table: {re.escape(folder)}/echo.txt is stale: the last run "
                                               r"\(MANIFEST.json\) did not take it\n"
                                               rf"table: {re.escape(folder)}/echo.txt is not a whole report \(.*\); "
                                               r"skipped\n\Z")
        rows = list(csv.reader(io.StringIO(made.stdout.decode())))
        self.assertEqual(rows[0], ["host", "adapter name", "description", "hardware address", "IP address", "mask",
                                   "gateway", "DHCP enabled", "DHCP server", "primary WINS server",
                                   "secondary WINS server"])
        expected = []
        for name in sorted(HOSTS):
            for adapter in sorted(namespaces.expected_adapters(self.hosts[name]).values(), key=lambda a: a["name"]):
                description = adapter["description"] or ""
                expected.append([name, adapter["name"], "'" + description if description[0] in "=+-@" else description,
                                 adapter["hardware"], adapter["address"], adapter["mask"], adapter["gateway"],
                                 adapter["dhcp"], "", "", ""])
        self.assertEqual(sorted(rows[1:]), sorted(expected))
        self.assertIn(["bravo", "svc0", "'" + HOSTS["bravo"][1]], [row[:3] for row in rows])

    def test_the_readmes_ad_hoc_line_ends(self):
        """`ansible all -m shell -a 'listadapters < /dev/null'`: no terminal to wait on."""
        command = ["ip", "netns", "exec", self.control.name, "ansible", "-i", self.inventory, "alpha:bravo:charlie",
                   "-m", "shell", "-a", f"{TOOL} < /dev/null"]
        finished = subprocess.run(command, capture_output=True, text=True, timeout=300, cwd=self.work,
                                  stdin=subprocess.DEVNULL, env=self.ssh.environment)
        self.assertEqual(finished.returncode, 0, finished.stdout[-2000:] + finished.stderr[-2000:])
        self.assertEqual(finished.stdout.count("Press any key to exit..."), len(HOSTS))

    def test_every_report_is_whole(self):
        for name in HOSTS:
            with self.subTest(host=name), open(os.path.join(self.reports, f"{name}.txt"), "rb") as f:
                self.assertIsNone(report.split_report(f.read())[3])

    def reports_run(self, folder, *extra, **kwargs):
        """reports.yml over the hosts that are up, into `folder`."""
        finished, _ = self.ssh.playbook(self.inventory, os.path.join(FLEET, "reports.yml"),
                                        "-e", f"reports_dir={folder}", "-e", f"listadapters={TOOL}",
                                        "-e", f"listadapters_hosts={UP}", *extra, namespace=self.control, **kwargs)
        self.assertEqual(finished.returncode, 0, finished.stdout[-3000:] + finished.stderr[-2000:])
        return finished

    def test_a_second_run_changes_nothing_and_a_changed_alias_changes_its_host_alone(self):
        folder = os.path.join(self.work, "again")
        shutil.copytree(self.reports, folder)
        saved = {name: os.stat(os.path.join(folder, f"{name}.txt")) for name in HOSTS}
        again = self.reports_run(folder)
        self.assertEqual({name: recap(again.stdout)[name]["changed"] for name in HOSTS}, dict.fromkeys(HOSTS, 0))
        for name in HOSTS:
            # Not written again: the same file, untouched.
            now = os.stat(os.path.join(folder, f"{name}.txt"))
            self.assertEqual((now.st_ino, now.st_mtime_ns), (saved[name].st_ino, saved[name].st_mtime_ns))

        self.hosts["charlie"].ip("link", "set", "svc0", "alias", "spare, moved to rack 9")
        self.addCleanup(self.hosts["charlie"].ip, "link", "set", "svc0", "alias", HOSTS["charlie"][1])
        changed = self.reports_run(folder, "--diff")
        self.assertEqual({name: recap(changed.stdout)[name]["changed"] for name in HOSTS},
                         {"alpha": 0, "bravo": 0, "charlie": 1})
        self.assertIn("+\tAdapter Desc: \tspare, moved to rack 9\n", changed.stdout)
        self.assertIn("-\tAdapter Desc: \tspare\n", changed.stdout)
        with open(os.path.join(folder, "charlie.txt"), "rb") as f:
            self.assertEqual(f.read(), self.report_taken_in("charlie"))
        self.assertEqual(sorted(os.listdir(folder)), sorted([f"{name}.txt" for name in HOSTS] + ["MANIFEST.json"]))

    def test_check_mode_says_what_would_change_and_writes_nothing(self):
        folder = os.path.join(self.work, "checked")
        checked = self.reports_run(folder, "--check")
        self.assertEqual({name: recap(checked.stdout)[name]["changed"] for name in HOSTS}, dict.fromkeys(HOSTS, 1))
        self.assertFalse(os.path.exists(folder))

    def test_a_relative_folder_is_the_callers(self):
        caller = tempfile.mkdtemp(dir=self.work)
        self.reports_run("relative/reports", cwd=caller)
        self.assertEqual(sorted(os.listdir(os.path.join(caller, "relative", "reports"))),
                         sorted([f"{name}.txt" for name in HOSTS] + ["MANIFEST.json"]))
        self.assertFalse(os.path.exists(os.path.join(FLEET, "relative")))

    def test_a_host_whose_tool_is_missing_fails_saying_so(self):
        folder = os.path.join(self.work, "missing")
        finished, _ = self.ssh.playbook(self.inventory, os.path.join(FLEET, "reports.yml"),
                                        "-e", f"reports_dir={folder}", "-e", "listadapters=/nonexistent/listadapters",
                                        "-e", "listadapters_hosts=alpha", namespace=self.control)
        self.assertEqual(finished.returncode, 2, finished.stdout[-3000:])
        self.assertRegex(finished.stdout, r"fatal: \[alpha\]: FAILED! => .*/nonexistent/listadapters: not found "
                                          r"\(status 127\)")
        self.assertEqual(os.listdir(folder), ["MANIFEST.json"])
        self.assertEqual(self.manifest(folder)["hosts"], {"alpha": {"status": "not taken", "report": "none"}})

    def test_the_facts_are_each_hosts_links_as_ip_gives_them(self):
        finished, _ = self.ssh.playbook(self.inventory, UP, "-m", "listadapters.fleet.adapter_facts",
                                        "-a", f"path={TOOL}", "-o", namespace=self.control, command="ansible",
                                        environment={"ANSIBLE_COLLECTIONS_PATH": os.path.join(FLEET, "collections")})
        self.assertEqual(finished.returncode, 0, finished.stdout[-3000:] + finished.stderr[-2000:])
        said = {host: json.loads(result) for host, result in re.findall(r"^(\S+) \| SUCCESS => (.*)$",
                                                                         finished.stdout, re.M)}
        self.assertEqual(sorted(said), sorted(HOSTS))
        for name in HOSTS:
            with self.subTest(host=name):
                facts = said[name]["ansible_facts"]["listadapters"]
                self.assertEqual(base64.b64decode(facts["report"]), self.report_taken_in(name))
                shown = [{"name": a["adapter_name"], "description": a["adapter_desc"], "hardware": a["adapter_addr"],
                          "address": a["ip_address"], "mask": a["ip_mask"], "gateway": a["gateway"],
                          "dhcp": a["dhcp_enabled"]} for a in facts["adapters"]]
                kernel = [{key: adapter[key] for key in shown[0]}
                          for adapter in namespaces.expected_adapters(self.hosts[name]).values()]
                self.assertEqual(sorted(shown, key=lambda a: a["name"]), sorted(kernel, key=lambda a: a["name"]))


@unittest.skipIf(shutil.which("ansible-galaxy") is None, "ansible-galaxy is missing (package ansible-core)")
@namespaces.require_root
class BoundedRuns(unittest.TestCase):
    """reports.yml where a host's tool never ends, a host's network is cut
    while its report is taken and a host is down: the run ends within its
    bounds, every other report is saved byte for byte, the three are named
    in the recap and the manifest marks them; a later run without a host
    marks its old report stale."""

    HOSTS = {"alpha": ("10.98.0.11", "rack 1"), "bravo": ("10.98.0.12", "rack 2"),
             "charlie": ("10.98.0.13", "rack 3"), "hung": ("10.98.0.14", "rack 4"), "cut": ("10.98.0.15", "rack 5")}
    DOWN = ("delta", "10.98.0.16")
    TIMEOUT = 10  # the tool's; Ansible's is 30 s more

    @classmethod
    def setUpClass(cls):
        build_fleet(cls, f"lb{os.getpid()}", cls.HOSTS, cls.DOWN)
        # The hung host's tool never ends; the cut host's says it started,
        # then its network is cut before it ends.
        hung, cut = os.path.join(cls.work, "hung.sh"), os.path.join(cls.work, "cut.sh")
        cls.started = os.path.join(cls.work, "cut-started")
        with open(hung, "w") as f:
            f.write("#!/bin/sh\nexec sleep 100000\n")
        with open(cut, "w") as f:
            f.write(f"#!/bin/sh\ntouch {cls.started}\nsleep 5\nexec {TOOL} \"$@\"\n")
        os.chmod(hung, 0o755)
        os.chmod(cut, 0o755)
        every = [(name, address, 22) for name, (address, _) in [*cls.HOSTS.items(), (cls.DOWN[0], (cls.DOWN[1], ""))]]
        # The tool by a host variable each (an extra variable would win over theirs).
        tools = dict({name: f"listadapters={TOOL}" for name in cls.HOSTS}, hung=f"listadapters={hung}",
                     cut=f"listadapters={cut}")
        cls.inventory = cls.ssh.inventory("inventory", every, tools)
        cls.reports = os.path.join(cls.work, "reports")
        cutter = threading.Thread(target=cls.cut_once_started, daemon=True)
        cutter.start()
        cls.start = time.time()
        cls.finished, cls.seconds = cls.ssh.playbook(
            cls.inventory, os.path.join(FLEET, "reports.yml"), "-e", f"reports_dir={cls.reports}",
            "-e", f"listadapters_timeout={cls.TIMEOUT}", namespace=cls.control)
        cutter.join()
        print(f"reports.yml: {len(cls.HOSTS)} hosts, one hung, one cut, one down, in {cls.seconds:.1f} s",
              file=sys.stderr)

    @classmethod
    def cut_once_started(cls):
        for _ in range(600):
            if os.path.exists(cls.started):
                cls.control.ip("link", "set", cls.links["cut"], "down")
                return
            threading.Event().wait(0.1)

    def test_the_run_ends_within_its_bounds_and_names_the_hosts_it_could_not_take(self):
        self.assertLess(self.seconds, 240, self.finished.stdout[-3000:])
        counts = recap(self.finished.stdout)
        self.assertEqual({name: (counts[name]["failed"], counts[name]["unreachable"])
                          for name in [*self.HOSTS, self.DOWN[0]]},
                         {"alpha": (0, 0), "bravo": (0, 0), "charlie": (0, 0), "hung": (1, 0), "cut": (1, 0),
                          "delta": (0, 1)}, self.finished.stdout[-4000:])
        self.assertRegex(self.finished.stdout, rf"hung.sh did not end within {self.TIMEOUT} s")

    def test_every_other_report_is_saved_byte_for_byte_and_the_manifest_marks_each(self):
        with open(os.path.join(self.reports, "MANIFEST.json")) as f:
            manifest = json.load(f)["hosts"]
        for name in ("alpha", "bravo", "charlie"):
            with self.subTest(host=name):
                with open(os.devnull, "rb") as no_input:
                    taken = self.hosts[name].exec_command([TOOL], stdin=no_input, capture_output=True, timeout=60)
                with open(os.path.join(self.reports, f"{name}.txt"), "rb") as f:
                    saved = f.read()
                self.assertEqual(saved, taken.stdout)
                self.assertEqual(manifest[name]["sha256"], hashlib.sha256(saved).hexdigest())
                # Saved as soon as it was taken, long before the cut host's bound ends the run.
                self.assertLess(os.path.getmtime(os.path.join(self.reports, f"{name}.txt")) - self.start,
                                self.TIMEOUT + 15)
        for name in ("hung", "cut", "delta"):
            self.assertEqual(manifest[name], {"status": "not taken", "report": "none"}, name)

    def test_a_later_run_without_a_host_marks_its_report_stale(self):
        folder = os.path.join(self.work, "later")
        shutil.copytree(self.reports, folder)
        fewer = self.ssh.inventory("fewer", [("bravo", self.HOSTS["bravo"][0], 22)])
        finished, _ = self.ssh.playbook(fewer, os.path.join(FLEET, "reports.yml"), "-e", f"reports_dir={folder}",
                                        "-e", f"listadapters={TOOL}", namespace=self.control)
        self.assertEqual(finished.returncode, 0, finished.stdout[-3000:])
        with open(os.path.join(folder, "MANIFEST.json")) as f:
            manifest = json.load(f)
        self.assertEqual(list(manifest["hosts"]), ["bravo"])
        self.assertEqual(manifest["stale reports of other hosts"], ["alpha.txt", "charlie.txt"])
        table = subprocess.run([os.path.join(FLEET, "table"), folder], capture_output=True, text=True, timeout=60)
        self.assertEqual(table.stderr.count("is stale"), 2, table.stderr)


class Collection(unittest.TestCase):
    """The collection as a user installs it from the release."""

    def test_builds_installs_and_documents_its_modules(self):
        work = tempfile.mkdtemp(prefix="listadapters-collection-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        config = os.path.join(work, "ansible.cfg")
        open(config, "w").close()
        environment = dict(os.environ, ANSIBLE_HOME=os.path.join(work, "home"), ANSIBLE_CONFIG=config)
        run("ansible-galaxy", "collection", "build", COLLECTION, "--output-path", work, env=environment)
        (built,) = glob.glob(os.path.join(work, "listadapters-fleet-*.tar.gz"))
        # The project's licence and the changelog the community's tools read, of this version.
        version = os.path.basename(built)[len("listadapters-fleet-"):-len(".tar.gz")]
        with tarfile.open(built) as tar, open(os.path.join(SOURCE, "LICENSE"), "rb") as licence:
            self.assertEqual(tar.extractfile("LICENSE").read(), licence.read())
            changelog = tar.extractfile("changelogs/changelog.yaml").read().decode()
        self.assertRegex(changelog, rf"\nreleases:\n(.*\n)*  {re.escape(version)}:\n")
        installed = os.path.join(work, "installed")
        run("ansible-galaxy", "collection", "install", built, "-p", installed, env=environment)
        environment["ANSIBLE_COLLECTIONS_PATH"] = installed
        for plugin in ("listadapters.fleet.adapter_facts", "listadapters.fleet.report_file"):
            with self.subTest(plugin=plugin):
                documented = run("ansible-doc", plugin, env=environment).stdout
                self.assertIn("check_mode", documented)
        listed = run("ansible-doc", "-l", "listadapters.fleet", env=environment).stdout
        self.assertEqual(sorted(line.split()[0] for line in listed.splitlines() if line.strip()),
                         ["listadapters.fleet.adapter_facts", "listadapters.fleet.report_file"])


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


@namespaces.require_root
class Install(unittest.TestCase):
    """install.yml on a fresh minimal Debian, a host of its own whose sshd
    listens on loopback, the repository served on loopback too."""

    @classmethod
    def setUpClass(cls):
        check_tools(cls)
        cls.work = tempfile.mkdtemp(prefix="listadapters-fleet-install-", dir="/var/tmp")
        cls.addClassCleanup(fresh_root.remove_unless_mounted, cls.work)
        cls.ssh = Ssh(cls.work)

        # The repository: this build's package, signed with a throwaway key.
        repository = os.path.join(cls.work, "repository")
        pool = os.path.join(repository, "pool", "main", "l", "listadapters")
        os.makedirs(pool)
        run("cpack", "-G", "DEB", "-B", os.path.join(cls.work, "cpack"), cwd=BUILD)
        for package in glob.glob(os.path.join(cls.work, "cpack", "*.deb")):
            shutil.copy(package, pool)
        gnupg = os.path.join(cls.work, "gnupg")
        os.makedirs(gnupg, mode=0o700)
        signing = dict(os.environ, GNUPGHOME=gnupg)
        run("gpg", "--batch", "--passphrase", "", "--quick-gen-key", "listadapters fleet <fleet@listadapters.invalid>",
            "ed25519", "sign", "1d", env=signing)
        run(os.path.join(SOURCE, "scripts", "make-apt-repository"), repository, "fleet@listadapters.invalid",
            env=signing)
        cls.fingerprint = re.search(r"^fpr:+([0-9A-F]{40}):", run("gpg", "--with-colons", "--list-keys",
                                                                   env=signing).stdout, re.M).group(1)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler,
                                                                                     directory=repository))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        cls.addClassCleanup(server.server_close)
        cls.addClassCleanup(server.shutdown)
        cls.url = f"http://127.0.0.1:{server.server_address[1]}"

        # The fresh root, with sshd alone added to what a minimal system has.
        cls.root = os.path.join(cls.work, "root")
        cls.addClassCleanup(fresh_root.undo, cls.root)
        fresh_root.create(cls.root, fresh_root.host_release())
        run("chroot", cls.root, "sh", "-c", "apt-get update -q && DEBIAN_FRONTEND=noninteractive "
            "apt-get install -y -q --no-install-recommends openssh-server", timeout=600)
        keys = os.path.join(cls.root, "etc", "listadapters-test")
        os.makedirs(keys)
        for name in ("host_ed25519", "authorized_keys"):
            shutil.copy(os.path.join(cls.work, name), keys)
        os.makedirs(os.path.join(cls.root, "run", "sshd"), exist_ok=True)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        sshd_config(os.path.join(keys, "sshd_config"), "127.0.0.1", port, "/etc/listadapters-test/host_ed25519",
                    "/etc/listadapters-test/authorized_keys", "/run/sshd-test.pid")
        cls.addClassCleanup(cls.ssh.stop)
        cls.ssh.start_sshd(["chroot", cls.root, "/usr/sbin/sshd", "-D", "-e", "-f",
                            "/etc/listadapters-test/sshd_config"], "127.0.0.1", port,
                           ["ss", "-Hltn", f"src 127.0.0.1:{port}"])
        cls.inventory = cls.ssh.inventory("inventory", [("fresh", "127.0.0.1", port)])

    def install(self, fingerprint):
        given = json.dumps({"repository_url": self.url, "repository_fingerprint": fingerprint})
        return self.ssh.playbook(self.inventory, os.path.join(FLEET, "install.yml"), "-e", given)

    def in_root(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def test_installs_once_then_changes_nothing_and_keeps_no_other_key(self):
        other = "0123456789ABCDEF0123456789ABCDEF01234567"
        refused, _ = self.install(other)
        self.assertEqual(refused.returncode, 2, refused.stdout[-3000:])
        self.assertIn(f"is not the release key {other}: it was not kept", refused.stdout)
        self.assertFalse(os.path.exists(self.in_root("/usr/share/keyrings/listadapters-archive-keyring.gpg")))
        self.assertFalse(os.path.exists(self.in_root("/usr/share/keyrings/listadapters-archive-keyring.gpg.new")))
        self.assertFalse(os.path.exists(self.in_root("/etc/apt/sources.list.d/listadapters.list")))

        first, seconds = self.install(" ".join(self.fingerprint[i:i + 4] for i in range(0, 40, 4)))
        self.assertEqual(first.returncode, 0, first.stdout[-3000:] + first.stderr[-2000:])
        self.assertGreater(recap(first.stdout)["fresh"]["changed"], 0)
        print(f"install.yml on a fresh root: {seconds:.1f} s", file=sys.stderr)
        with open(self.in_root("/etc/apt/sources.list.d/listadapters.list")) as f:
            keyring = "/usr/share/keyrings/listadapters-archive-keyring.gpg"
            self.assertEqual(f.read(), f"deb [signed-by={keyring}] {self.url} stable main\n"
                                       f"deb-src [signed-by={keyring}] {self.url} stable main\n")
        ran = subprocess.run(["chroot", self.root, "listadapters"], stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=60)
        self.assertEqual((ran.returncode, ran.stderr), (0, b""))
        self.assertTrue(ran.stdout.endswith(b"Press any key to exit...\r\n"))

        again, _ = self.install(self.fingerprint)
        self.assertEqual(again.returncode, 0, again.stdout[-3000:])
        self.assertEqual(recap(again.stdout)["fresh"]["changed"], 0, again.stdout[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
