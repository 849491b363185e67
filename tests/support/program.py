"""The program under test, as the end-to-end tests start it: its path (an
emulator's script in front of it for another architecture's build), a run
without input, and how an emulator passes signals on."""

import os
import signal
import subprocess

PROGRAM = os.environ.get("LISTADAPTERS", "")


def traced_environment():
    """The environment of a run under strace: LeakSanitizer stops the
    process with ptrace at its end, which a traced process cannot have."""
    return dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")


def run_without_input(namespace, command=None, timeout=60, **kwargs):
    with open(os.devnull, "rb") as no_input:
        return namespace.exec_command(command or [PROGRAM], stdin=no_input, capture_output=True,
                                      timeout=timeout, **kwargs)


def emulator_version():
    """qemu-user's version ("10.0"), from the emulator in front of the program."""
    emulator = os.environ["LISTADAPTERS_EMULATOR"].split()[0]
    first = subprocess.run([emulator, "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    return ".".join(first.split(" version ")[1].split(".")[:2])


# How qemu-user passes the host's signals on, by its version, as each was
# seen to: the host signal that reaches the program as its SIGABRT, how far
# the host's real-time signals stand above the program's, and the signal the
# emulator dies of when the program dies of SIGABRT. qemu 10.0 keeps the
# host's SIGABRT for its own aborts (and dies of it) and the host's first
# four real-time signals for itself.
QEMU_SIGNALS = {
    "7.2": {"abort": signal.SIGABRT, "real_time_offset": 2},
    "10.0": {"abort": signal.SIGRTMIN + 1, "real_time_offset": 4},
}


def emulated_signal(number):
    """The host signal to send so that the program receives `number`, and
    the status it then ends with, as the host sees it; under an emulator
    whose mapping is not known, None and the reason."""
    if not os.environ.get("LISTADAPTERS_EMULATED") or number < signal.SIGRTMIN and number != signal.SIGABRT:
        return number, -number
    version = emulator_version()
    mapping = QEMU_SIGNALS.get(version)
    if mapping is None:
        return None, f"how qemu-user {version} passes signal {number} on to the program is not known"
    if number == signal.SIGABRT:
        return mapping["abort"], -signal.SIGABRT
    host = number + mapping["real_time_offset"]
    return host, -host
