"""The 32-bit Windows program: its build, and its report under Wine, run in
network namespaces that the test builds, against Wine's real adapter query."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import commands, namespaces, pane, report  # noqa: E402

EXE = os.environ["LISTADAPTERS_EXE"]
OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")


class ProgramFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = commands.run(OBJDUMP, "-p", EXE).stdout

    def test_is_a_small_stripped_32_bit_console_program(self):
        self.assertRegex(self.headers, r"Magic\s+010b\s+\(PE32\)")
        self.assertRegex(self.headers, r"Subsystem\s+00000003\s+\(Windows CUI\)")
        self.assertLessEqual(os.path.getsize(EXE), 3584)
        symbols = commands.run(OBJDUMP, "-t", EXE).stdout
        self.assertIn("SYMBOL TABLE:", symbols, "objdump printed no symbol table at all")
        self.assertNotRegex(symbols, r"\[\s*\d+\]\(sec")

    def test_keeps_address_space_randomisation_and_data_execution_prevention(self):
        self.assertRegex(self.headers, r"DllCharacteristics\s+[0-9a-f]+\s+DYNAMIC_BASE\s+NX_COMPAT")
        self.assertRegex(self.headers, r"Entry 5 [0-9a-f]{8} [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory")

    def test_imports_the_kernel_the_ip_helper_and_msvcrt_only(self):
        dlls = sorted(d.lower() for d in re.findall(r"DLL Name: (\S+)", self.headers))
        self.assertEqual(dlls, ["iphlpapi.dll", "kernel32.dll", "msvcrt.dll"])

    def test_has_no_run_time_start_up_code(self):
        for start_up in ("__getmainargs", "__set_app_type", "_initterm", "__p___argv", "_cexit", "atexit"):
            self.assertNotRegex(self.headers, rf"\s{start_up}\n")


class Wine:
    """Runs the program under Wine with a prefix of its own."""

    def __init__(self):
        self.prefix = tempfile.mkdtemp(prefix="listadapters-wine-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)

    def stop_server(self):
        # Wine answers the adapter query from a helper of its server, which
        # stays in the namespace where it was started.
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=self.env, capture_output=True, timeout=60)

    def run(self, test, namespace):
        self.stop_server()
        with open(os.devnull, "rb") as no_input:
            finished = namespace.exec_command(["wine", EXE], stdin=no_input, capture_output=True,
                                              env=self.env, timeout=300)
        test.assertEqual(finished.returncode, 0, finished.stderr.decode(errors="replace"))
        return finished.stdout

    def remove(self):
        self.stop_server()
        shutil.rmtree(self.prefix, ignore_errors=True)


@namespaces.require_root
class ReportUnderWine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Each cleanup is registered as soon as its thing exists: they run
        # also when a later step of the set-up fails.
        cls.wine = Wine()
        cls.addClassCleanup(cls.wine.remove)
        tag = f"law{os.getpid()}"
        cls.topology = namespaces.Topology(tag)
        cls.addClassCleanup(cls.topology.delete)
        cls.host = cls.topology.host
        cls.empty = namespaces.Namespace(f"{tag}-empty")
        cls.addClassCleanup(cls.empty.delete)

    def run_program(self, namespace):
        return self.wine.run(self, namespace)

    def test_lists_every_adapter_as_the_kernel_sees_it(self):
        record_size, required, blocks, failure = report.split_report(self.run_program(self.host))

        self.assertEqual(record_size, 640)
        self.assertGreaterEqual(required, 640)
        self.assertIsNone(failure)
        expected = namespaces.expected_adapters(self.host)
        by_index = {int(block["Index"]): block for block in blocks}
        self.assertEqual(sorted(by_index), sorted(expected))
        for index, adapter in expected.items():
            with self.subTest(adapter=adapter["name"]):
                block = by_index[index]
                self.assertEqual(block["Adapter Addr"], adapter["hardware"])
                self.assertEqual(block["IP Address"], adapter["address"])
                self.assertEqual(block["IP Mask"], adapter["mask"])
                self.assertEqual(block["Gateway"], adapter["gateway"])

    def test_loopback_alone_reports_the_query_failure(self):
        record_size, required, blocks, failure = report.split_report(self.run_program(self.empty))

        self.assertEqual(record_size, 640)
        self.assertEqual(blocks, [])
        self.assertEqual(failure, "GetAdaptersInfo failed with error: 232")

    def test_agrees_with_the_native_report(self):
        """On what both read from the kernel: index, hardware address, IP
        address, mask and gateway."""
        native_program = os.environ["LISTADAPTERS"]
        self.assertTrue(os.path.exists(native_program),
                        f"no native program at {native_program}: build the linux preset first")
        with open(os.devnull, "rb") as no_input:
            native = self.host.exec_command([native_program], stdin=no_input, capture_output=True, timeout=60)
        self.assertEqual(native.returncode, 0)
        native_blocks = report.split_report(native.stdout)[2]
        wine_blocks = report.split_report(self.run_program(self.host))[2]

        members = ("Index", "Adapter Addr", "IP Address", "IP Mask", "Gateway")
        by_index = {b["Index"]: {m: b[m] for m in members} for b in wine_blocks}
        self.assertEqual(sorted(by_index), sorted(b["Index"] for b in native_blocks))
        for block in native_blocks:
            with self.subTest(adapter=block["Adapter Name"]):
                self.assertEqual({m: block[m] for m in members}, by_index[block["Index"]])


@namespaces.require_root
class KeyWaitUnderWineInATerminal(unittest.TestCase):
    """Wine started from a shell in a tmux pane, as a user starts it: the
    console is the terminal. The namespace has loopback alone, so the report
    is its failure line and fits the pane."""

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine()
        cls.addClassCleanup(cls.wine.remove)
        cls.namespace = namespaces.Namespace(f"lwk{os.getpid()}")
        cls.addClassCleanup(cls.namespace.delete)
        cls.work = tempfile.mkdtemp(prefix="listadapters-wine-tty-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.status = os.path.join(cls.work, "status")
        cls.pane = pane.Pane(f"listadapters-wine-{os.getpid()}", environment={
            name: cls.wine.env[name] for name in ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")})
        cls.addClassCleanup(cls.pane.close)
        # The prefix's first start is slow; the runs under test start warm.
        cls.wine.stop_server()
        with open(os.devnull, "rb") as no_input:
            cls.namespace.exec_command(["wine", EXE], stdin=no_input, capture_output=True,
                                       env=cls.wine.env, timeout=300)

    def run_until_the_prompt(self):
        pane.remove_files(self.status)
        self.wine.stop_server()
        self.pane.start()
        # Typed while the shell sleeps, before the program starts.
        self.pane.type_line(f"sleep 1; ip netns exec {self.namespace.name} wine {EXE}; "
                            f"echo \"status=$?\" > {self.status}; echo end-of-run")
        time.sleep(0.3)
        self.pane.type_text("early")
        self.pane.wait_for(self, lambda: "Press any key to exit..." in self.pane.screen(), "the prompt", 120)
        # In the wait, asleep with Wine's console in key mode: the early keys did not end it.
        self.pane.wait_for(self, self.pane.waiting_for_a_key, "the program asleep in its key wait", 30)
        self.assertFalse(os.path.exists(self.status), "a key typed before the program started ended the wait")

    def test_one_key_ends_the_wait_unechoed_with_a_line_break(self):
        for key in ("q", "Enter", "Space"):
            with self.subTest(key=key):
                self.run_until_the_prompt()
                self.pane.press(key)
                self.pane.wait_for(self, lambda: os.path.exists(self.status), "the program to end", 10)
                with open(self.status) as f:
                    self.assertEqual(f.read().strip(), "status=0")
                self.pane.wait_for(self, lambda: "end-of-run" in self.pane.screen(), "the shell to go on", 10)
                lines = self.pane.screen().splitlines()
                prompt = next(i for i, line in enumerate(lines) if line.startswith("Press any key to exit..."))
                self.assertEqual(lines[prompt], "Press any key to exit...", "the key was echoed")
                self.assertEqual(lines[prompt + 1], "end-of-run", "no line break, or an echoed one, after the key")
                self.assertIn("GetAdaptersInfo failed with error: 232", self.pane.screen())


if __name__ == "__main__":
    unittest.main(verbosity=2)
