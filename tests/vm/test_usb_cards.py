"""Run inside a guest of tests/vm/ (a machine with a USB network device): the
program describes each interface of a USB device as lsusb names that
device, from udev's hardware database."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support import report  # noqa: E402
from support.program import PROGRAM  # noqa: E402


def usb_devices_of_interfaces():
    """{interface: (bus, device)} for each interface on a USB device."""
    found = {}
    for name in sorted(os.listdir("/sys/class/net")):
        device = os.path.realpath(f"/sys/class/net/{name}/device")
        while device.startswith("/sys/devices/"):
            if os.path.exists(f"{device}/idVendor") and os.path.exists(f"{device}/busnum"):
                with open(f"{device}/busnum") as bus, open(f"{device}/devnum") as number:
                    found[name] = (int(bus.read()), int(number.read()))
                break
            device = os.path.dirname(device)
    return found


class UsbCards(unittest.TestCase):
    def test_the_description_is_what_lsusb_names(self):
        # The USB device is found after the kernel's start, in its own time.
        deadline = time.monotonic() + 60
        while not (devices := usb_devices_of_interfaces()) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertTrue(devices, "the guest's USB network device never became an interface")
        finished = subprocess.run([PROGRAM], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual((finished.returncode, finished.stderr), (0, b""))
        shown = {b["Adapter Name"]: b["Adapter Desc"] for b in report.split_report(finished.stdout)[2]}
        for interface, (bus, number) in devices.items():
            with self.subTest(interface=interface):
                line = subprocess.run(["lsusb", "-s", f"{bus}:{number}"], capture_output=True, text=True,
                                      check=True).stdout
                name = re.match(r"Bus \d+ Device \d+: ID [0-9a-f]{4}:[0-9a-f]{4} (.*)", line).group(1)
                self.assertEqual(shown[interface], name[:131])


if __name__ == "__main__":
    unittest.main(verbosity=2)
