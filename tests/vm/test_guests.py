"""The end-to-end tests inside a virtual machine booted with a Debian
release's own kernel (tests/vm/guests.py): the report against the kernel's
own word on odd links, policy tables and nexthop objects, real DHCP
clients' leases, the machine's own network cards named as lspci names
them, and the churn that kernel's dumps are torn by, with the program of
this build (its architecture's own kernel for a cross build).

LISTADAPTERS_GUEST names the guest (a key of guests.GUESTS) and
LISTADAPTERS_GUEST_RUN what one boot of it runs: "report" (the report's
tests), "churn" (the sustained churn), "torn" (the torn dumps and the
build's kernel test programs, which LISTADAPTERS_KERNEL_TESTS lists), or
all the guest runs (guests.runs_of) where it is not set. Each is a boot
of its own in the CTest tests, so that they run side by side."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import guests  # noqa: E402
from support.program import PROGRAM  # noqa: E402

GUEST = guests.GUESTS[os.environ.get("LISTADAPTERS_GUEST", "amd64-bookworm")]
KERNEL_TESTS = os.environ.get("LISTADAPTERS_KERNEL_TESTS", "").split()
RUNS = os.environ.get("LISTADAPTERS_GUEST_RUN", " ".join(guests.runs_of(GUEST))).split()
TIMEOUT = int(os.environ.get("LISTADAPTERS_GUEST_TIMEOUT", "3000"))

# Each a test script under tests/ and the cases of it to run (all where none
# are named).
REPORT = (
    "vm/test_every_card.py",
    "platform/linux/test_native_program.py NativeReport.test_every_member_matches_the_kernel",
    "platform/linux/test_routers.py PolicyRouting",
    "platform/linux/test_nexthops.py",
    "platform/linux/test_dhcp_clients.py",
    "vm/test_kernel_rules.py",
)
PCI_CARDS = ("platform/linux/test_hardware_names.py HardwareDescriptions.test_the_description_is_what_lspci_names",)
USB_CARDS = ("vm/test_usb_cards.py",)
CHURN = ("platform/linux/test_churn.py",)
TORN = ("platform/linux/test_torn_dumps.py ShiftingWalks RemovalsWithoutAWord",)
# The load of the churn tests in a guest: the counts the kernels are held to.
CHURN_LOAD = {
    "LISTADAPTERS_CHURN_LOOPS": "100", "LISTADAPTERS_CHURN_SECONDS": "20",
    "LISTADAPTERS_TORN_RUNS": "300", "LISTADAPTERS_BUCKET_CHURN_RUNS": "1000",
}


def job(scripts, programs, environment):
    """The shell text the guest runs: each script and program in turn, every
    one even after one fails, and the status of the first that failed."""
    lines = [f"export {name}='{value}'" for name, value in sorted(environment.items())]
    lines.append("failed=0")
    for each in scripts:
        script, *cases = each.split()
        lines.append(f"echo '== {each}'")
        lines.append(f"python3 tests/{script} -v {' '.join(cases)} || failed=1")
    for program in programs:
        lines.append(f"echo '== {program}'")
        lines.append(f"./{program} || failed=1")
    lines.append("(exit $failed)")
    return "\n".join(lines) + "\n"


class InGuest(unittest.TestCase):
    def test_the_end_to_end_tests_pass_on_the_guests_own_kernel(self):
        if not os.path.exists(os.path.join(GUEST.folder, "kernel")):
            reason = f"no guest root in {GUEST.folder}: scripts/install-deps makes it"
            if os.environ.get("CI"):
                self.fail(reason)
            self.skipTest(reason)
        scripts, programs = (), []
        environment = {"LISTADAPTERS": "/guest/listadapters", "CI": os.environ.get("CI", ""),
                       "LISTADAPTERS_GUEST_CARDS": str(len(GUEST.cards))}
        if "report" in RUNS:
            scripts += REPORT
            buses = {guests.bus_of(card) for card in GUEST.cards}
            if "pci" in buses:
                scripts += PCI_CARDS
            if "usb" in buses:
                scripts += USB_CARDS
        if "churn" in RUNS:
            scripts += CHURN
            environment.update(CHURN_LOAD)
        if "torn" in RUNS:
            scripts += TORN
            programs = [os.path.basename(program) for program in KERNEL_TESTS]
            environment.update(CHURN_LOAD)
        status, console = guests.boot(GUEST, PROGRAM, job(scripts, programs, environment), TIMEOUT,
                                      extra=KERNEL_TESTS if programs else ())
        print(console, file=sys.stderr)
        self.assertEqual(status, 0, "the guest's tests failed (its console above)" if status is not None else
                         "the guest never told its tests' status (its console above)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
