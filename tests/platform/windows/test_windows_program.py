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
sys.path.insert(0, os.path.dirname(__file__))
from support import commands, namespaces, pane, report  # noqa: E402
from scripted_answers import Adapter, answer, script, size_of  # noqa: E402

EXE = os.environ["LISTADAPTERS_EXE"]
OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")


class ProgramFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.headers = commands.run(OBJDUMP, "-p", EXE).stdout

    def test_is_a_small_stripped_32_bit_console_program(self):
        self.assertRegex(self.headers, r"Magic\s+010b\s+\(PE32\)")
        self.assertRegex(self.headers, r"Subsystem\s+00000003\s+\(Windows CUI\)")
        self.assertLessEqual(os.path.getsize(EXE), 4096)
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

    def __init__(self, overrides=""):
        self.prefix = tempfile.mkdtemp(prefix="listadapters-wine-")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=" + overrides)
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
        cls.topology = namespaces.for_class(cls, tag, namespaces.Topology)
        cls.host = cls.topology.host
        cls.empty = namespaces.for_class(cls, f"{tag}-empty")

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
class HostileNameUnderWine(unittest.TestCase):
    """Wine's adapter query gives a Linux link's name as the adapter's
    description: a name that would clear the terminal is shown, not obeyed."""

    def test_a_link_named_to_clear_the_terminal_is_shown(self):
        wine = Wine()
        self.addCleanup(wine.remove)
        namespace = namespaces.for_class(type(self), f"lhw{os.getpid()}")
        namespace.ip("link", "add", "h\x1b[2J\x07", "type", "veth", "peer", "name", "hpeer")
        stdout = wine.run(self, namespace)
        self.assertNotIn(b"\x1b", stdout)
        self.assertNotIn(b"\x07", stdout)
        self.assertIn(b"h?[2J?", stdout)


ERROR_SUCCESS, ERROR_NOT_SUPPORTED, ERROR_BUFFER_OVERFLOW, ERROR_NO_DATA = 0, 50, 111, 232

# Records as a real Windows gives them (documentation addresses only).
WIRED = Adapter("{4D36E972-E325-11CE-BFC1-08002BE10318}", "Intel(R) Ethernet Connection I219-LM",
                index=7, addresses=[("192.0.2.10", "255.255.255.0")], gateways=[("192.0.2.1", "")],
                dhcp_server="192.0.2.1")
WIRELESS = Adapter("{0F2D5C8B-1A2B-4C3D-9E8F-001122334455}", "Intel(R) Wi-Fi 6 AX201 160MHz",
                   address=b"\x3c\x58\xc2\x11\x22\x33", index=12, type=71)
LOOPBACK = Adapter("{6D1C0A1E-0000-0000-0000-000000000001}", "Software Loopback Interface 1",
                   address=b"", index=1, type=24, addresses=[("127.0.0.1", "255.0.0.0")])
PPP = Adapter("{A1B2C3D4-0000-4000-8000-0000000000AA}", "WAN Miniport (PPPOE)", address=b"",
              index=0xFFFFFFFF, type=23, addresses=[("203.0.113.5", "255.255.255.255")],
              gateways=[("203.0.113.1", "")])
CHAINED = Adapter("{11111111-2222-3333-4444-555555555555}", "Realtek PCIe GbE Family Controller",
                  address=b"\x00\xe0\x4c\x68\x00\x01", index=9,
                  addresses=[("198.51.100.7", "255.255.255.0"), ("198.51.100.8", "255.255.255.0"),
                             ("192.0.2.99", "255.255.255.128")],
                  gateways=[("198.51.100.1", ""), ("198.51.100.254", "")],
                  dhcp_server="198.51.100.1", wins=["198.51.100.53", "198.51.100.54"])
ONE_WINS = Adapter("{22222222-3333-4444-5555-666666666666}", "Hyper-V Virtual Ethernet Adapter", index=15,
                   addresses=[("192.0.2.20", "255.255.255.0")], dhcp_server="192.0.2.2", wins=["192.0.2.53"])
LONG_DESCRIPTION = Adapter("{33333333-4444-5555-6666-777777777777}", "D" * 127 + "!", index=3)
# Texts as bytes (each character one byte): control characters C0 and C1,
# as UTF-8 and bare, and long runs of bytes that are and are not UTF-8.
CONTROLS = Adapter("h\x1b[2J\x07", "x\r\n\tGateway: \t6.6.6.6\xc2\x9b\x9b", index=4)
BARE_BYTES = Adapter("raw", "\x80" * 131, index=5)
ACUTES = Adapter("acute", "\xc3\xa9" * 65, index=6)


def expected_block(combo, name, description, address, index, type_text, ip, mask, gateway, dhcp, wins):
    """The block as the report writes it, from each line's value as written."""
    lines = [f"\tComboIndex: \t{combo}", f"\tAdapter Name: \t{name}", f"\tAdapter Desc: \t{description}",
             f"\tAdapter Addr: \t{address}", f"\tIndex: \t{index}", f"\tType: \t{type_text}",
             f"\tIP Address: \t{ip}", f"\tIP Mask: \t{mask}", f"\tGateway: \t{gateway}", "\t***"]
    lines += ["\tDHCP Enabled: Yes", f"\t  DHCP Server: \t{dhcp}"] if dhcp is not None else ["\tDHCP Enabled: No"]
    if wins:
        lines += ["\tHave Wins: Yes", f"\t  Primary Wins Server:    {wins[0]}",
                  f"\t  Secondary Wins Server:    {wins[1]}"]
    else:
        lines += ["\tHave Wins: No"]
    return "".join(line + "\r\n" for line in lines) + "\r\n"


def expected_run(required, body):
    return (f"SIZEOF IP_ADAPTER_INFO: 640\r\n\r\nRequired output buffer length: {required}\r\n\r\n"
            f"{body}Press any key to exit...\r\n")


def listing(*adapters):
    """The two answers of a run that lists these adapters."""
    return script(answer(ERROR_BUFFER_OVERFLOW, size_of(adapters)), answer(ERROR_SUCCESS, adapters=adapters))


ALLOCATION_FAILED = "SIZEOF IP_ADAPTER_INFO: 640\r\n\r\nError allocating memory needed to call GetAdaptersinfo\r\nPress any key to exit...\r\n"

# name: (script, expected output, calls the DLL must have answered)
SCRIPTED_CASES = {
    "dhcp with its server": (
        listing(WIRED),
        expected_run(640, expected_block("7", WIRED.name, WIRED.description, "00-15-5D-01-02-03", "7", "Ethernet",
                                         "192.0.2.10", "255.255.255.0", "192.0.2.1", "192.0.2.1", None)),
        2),
    "one wins server": (
        listing(ONE_WINS),
        expected_run(640, expected_block("15", ONE_WINS.name, ONE_WINS.description, "00-15-5D-01-02-03", "15",
                                         "Ethernet", "192.0.2.20", "255.255.255.0", "0.0.0.0", "192.0.2.2",
                                         ["192.0.2.53", ""])),
        2),
    "chained addresses and gateways, two wins servers": (
        listing(CHAINED),
        expected_run(640 + 3 * 40, expected_block(
            "9", CHAINED.name, CHAINED.description, "00-E0-4C-68-00-01", "9", "Ethernet", "198.51.100.7",
            "255.255.255.0", "198.51.100.1", "198.51.100.1", ["198.51.100.53", "198.51.100.54"])),
        2),
    "wireless, loopback and ppp, no hardware address, index 0xFFFFFFFF": (
        listing(WIRELESS, LOOPBACK, PPP),
        expected_run(3 * 640, "".join([
            expected_block("12", WIRELESS.name, WIRELESS.description, "3C-58-C2-11-22-33", "12", "Unknown type 71",
                           "0.0.0.0", "0.0.0.0", "0.0.0.0", None, None),
            expected_block("1", LOOPBACK.name, LOOPBACK.description, "00", "1", "Lookback",
                           "127.0.0.1", "255.0.0.0", "0.0.0.0", None, None),
            expected_block("-1", PPP.name, PPP.description, "00", "-1", "PPP",
                           "203.0.113.5", "255.255.255.255", "203.0.113.1", None, None)])),
        2),
    "a description of 128 characters": (
        listing(LONG_DESCRIPTION),
        expected_run(640, expected_block("3", LONG_DESCRIPTION.name, "D" * 127 + "!", "00-15-5D-01-02-03", "3",
                                         "Ethernet", "0.0.0.0", "0.0.0.0", "0.0.0.0", None, None)),
        2),
    "control characters in the name and description, C0 and C1": (
        listing(CONTROLS),
        expected_run(640, expected_block("4", "h?[2J?", "x???Gateway: ?6.6.6.6??", "00-15-5D-01-02-03", "4",
                                         "Ethernet", "0.0.0.0", "0.0.0.0", "0.0.0.0", None, None)),
        2),
    "131 bare bytes 0x80, and 65 of U+00E9": (
        listing(BARE_BYTES, ACUTES),
        expected_run(2 * 640, "".join([
            expected_block("5", "raw", "?" * 131, "00-15-5D-01-02-03", "5", "Ethernet", "0.0.0.0", "0.0.0.0",
                           "0.0.0.0", None, None),
            expected_block("6", "acute", "\xc3\xa9" * 65, "00-15-5D-01-02-03", "6", "Ethernet", "0.0.0.0",
                           "0.0.0.0", "0.0.0.0", None, None)])),
        2),
    "no adapters (232)": (
        script(answer(ERROR_NO_DATA)),
        expected_run(640, "GetAdaptersInfo failed with error: 232\r\n"),
        2),
    "not supported (50)": (
        script(answer(ERROR_NOT_SUPPORTED)),
        expected_run(640, "GetAdaptersInfo failed with error: 50\r\n"),
        2),
    "an adapter that appears between the two calls": (
        script(answer(ERROR_BUFFER_OVERFLOW, size_of([WIRED])),
               answer(ERROR_BUFFER_OVERFLOW, size_of([WIRED, ONE_WINS]), adapters=[WIRED, ONE_WINS])),
        expected_run(640, "GetAdaptersInfo failed with error: 111\r\n"),
        2),
    "a size that no allocation can give": (
        script(answer(ERROR_BUFFER_OVERFLOW, 0xFFFFFFF0)),
        ALLOCATION_FAILED,
        1),
    "too small, with a size no larger than the buffer given": (
        script(answer(ERROR_BUFFER_OVERFLOW, 640)),
        expected_run(640, "GetAdaptersInfo failed with error: 111\r\n"),
        2),
}


class ScriptedIpHelperUnderWine(unittest.TestCase):
    """The program against a scripted IP helper of the test's own, laid beside
    a copy of it and loaded by Wine in place of its own (iphlpapi=n)."""

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine(overrides=";iphlpapi=n")
        cls.addClassCleanup(cls.wine.remove)
        cls.folder = tempfile.mkdtemp(prefix="listadapters-scripted-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        shutil.copy(EXE, os.path.join(cls.folder, "listadapters.exe"))
        shutil.copy(os.environ["LISTADAPTERS_SCRIPTED_IPHLPAPI"], os.path.join(cls.folder, "iphlpapi.dll"))

    def run_case(self, answers):
        log = os.path.join(self.folder, "scripted.log")
        pane.remove_files(log)
        with open(os.path.join(self.folder, "scripted.answers"), "wb") as f:
            f.write(answers)
        with open(os.devnull, "rb") as no_input:
            finished = subprocess.run(["wine", os.path.join(self.folder, "listadapters.exe")], stdin=no_input,
                                      capture_output=True, env=self.wine.env, timeout=300)
        if not os.path.exists(log):
            return finished, []
        with open(log) as f:
            return finished, f.read().splitlines()

    def test_every_case_as_windows_answers_it(self):
        for name, (answers, expected, calls) in SCRIPTED_CASES.items():
            with self.subTest(case=name):
                finished, log = self.run_case(answers)
                self.assertEqual(len(log), calls, f"the scripted IP helper's log: {log}")
                self.assertEqual(finished.returncode, 0, finished.stderr.decode(errors="replace"))
                self.assertEqual(finished.stdout.decode("latin-1"), expected)

    def test_the_records_are_laid_in_the_buffer_the_program_sized(self):
        finished, log = self.run_case(listing(WIRED, CHAINED))
        self.assertEqual(log, [f"call 1: buffer given, size 640; answered 111, size {size_of([WIRED, CHAINED])}",
                               f"call 2: buffer given, size {size_of([WIRED, CHAINED])}; answered 0, "
                               f"size {size_of([WIRED, CHAINED])}, records laid"])


@namespaces.require_root
class KeyWaitUnderWineInATerminal(unittest.TestCase):
    """Wine started from a shell in a tmux pane, as a user starts it: the
    console is the terminal. The namespace has loopback alone, so the report
    is its failure line and fits the pane."""

    @classmethod
    def setUpClass(cls):
        cls.wine = Wine()
        cls.addClassCleanup(cls.wine.remove)
        cls.namespace = namespaces.for_class(cls, f"lwk{os.getpid()}")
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
