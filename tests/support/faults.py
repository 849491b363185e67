"""What the fault-injection tests share: when strace's faults can be
trusted here, where the program's start-up ends in a trace, and how a trace
is read."""

import os
import subprocess

SKIP = ("qemu-user: strace would count and fail the emulator's own calls" if os.environ.get("LISTADAPTERS_EMULATED")
        else "the sanitizers' run-times make calls of their own" if os.environ.get("LISTADAPTERS_SANITIZED")
        else None)

# Where start-up ends: the program's first call of its own.
START = "rt_sigaction(SIGPIPE"


def occurrences_after_start(trace, call):
    """How many times `call` came before the program's own start, and after."""
    before = after = 0
    started = False
    for line in trace.splitlines():
        started = started or START in line
        name = line.split(None, 1)[-1].split("(", 1)[0] if line.strip() else ""
        if name == call:
            if started:
                after += 1
            else:
                before += 1
    return before, after


def traced(command, **kwargs):
    """The program's calls, one a line, from a run under strace."""
    finished = subprocess.run(["strace", "-f", "-qq", "-o", "/dev/stdout", *command], capture_output=True,
                              text=True, errors="replace", timeout=120, **kwargs)
    return finished.stdout


def writes(trace):
    """The write calls of a trace, in order: what each began to write."""
    return [line.split("write(", 1)[1] for line in trace.splitlines()
            if line.strip() and line.split(None, 1)[-1].startswith("write(")]


PROMPT = "Press any key to exit..."
