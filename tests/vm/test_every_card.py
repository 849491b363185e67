"""Run inside a guest of tests/vm/ first: every network card qemu gave the
guest is an interface (LISTADAPTERS_GUEST_CARDS of them), each with its
driver bound, so that the tests after it name them all."""

import os
import time
import unittest


def cards():
    """{interface: driver} for each interface on a device."""
    found = {}
    for name in sorted(os.listdir("/sys/class/net")):
        if os.path.exists(f"/sys/class/net/{name}/device/driver"):
            found[name] = os.path.basename(os.path.realpath(f"/sys/class/net/{name}/device/driver"))
    return found


class EveryCard(unittest.TestCase):
    def test_each_card_is_an_interface(self):
        expected = int(os.environ["LISTADAPTERS_GUEST_CARDS"])
        # A USB device is found after the kernel's start, in its own time.
        deadline = time.monotonic() + 60
        while len(found := cards()) < expected and time.monotonic() < deadline:
            time.sleep(0.5)
        print(f"\ncards: {found}")
        self.assertEqual(len(found), expected, found)


if __name__ == "__main__":
    unittest.main(verbosity=2)
