#!/usr/bin/env python3
"""The processor time spent waiting at the prompt: the tool in a real
terminal (a tmux pane) beside `read -n 1` in bash, each over the same span,
as a share of one core, and the time from a key press to the process's end.
The two take turns, round after round, and the medians are printed with the
clock that was read. A wait that a key does not end stops the benchmark with
the reason. Prints figures; asserts nothing."""

import argparse
import os
import statistics
import subprocess
import sys
import time

SOCKET = f"listadapters-bench-{os.getpid()}"

# A key must end the wait within this; past it the run is an error, not a figure.
KEY_DEADLINE = 5.0


class WaitDidNotEnd(RuntimeError):
    pass


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=True, capture_output=True, text=True).stdout


def has_schedstat(pid):
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            int(f.read().split()[0])
        return True
    except (OSError, ValueError, IndexError):
        return False


def cpu_seconds(pid, clock):
    """Time on a processor so far, by `clock`: nanoseconds from schedstat, or
    the coarser clock ticks of stat where the kernel keeps no schedstat."""
    if clock == "schedstat":
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def one_wait(command, ready_text, seconds, clock):
    """The share of one core used while waiting, and the seconds from a key
    press (sent through tmux) to the end of the process."""
    tmux("new-session", "-d", "-s", "wait", "-x", "160", "-y", "60", command)
    try:
        pid = int(tmux("display-message", "-p", "-t", "wait", "#{pane_pid}").strip())
        deadline = time.monotonic() + 30
        while ready_text not in tmux("capture-pane", "-p", "-t", "wait"):
            if time.monotonic() > deadline:
                raise WaitDidNotEnd(f"{command!r} never showed {ready_text!r}")
            time.sleep(0.05)
        time.sleep(0.5)  # past start-up, into the wait itself
        before, start = cpu_seconds(pid, clock), time.monotonic()
        time.sleep(seconds)
        used, span = cpu_seconds(pid, clock) - before, time.monotonic() - start
        pressed = time.monotonic()
        tmux("send-keys", "-t", "wait", "q")
        while not gone(pid):
            if time.monotonic() - pressed > KEY_DEADLINE:
                raise WaitDidNotEnd(f"{command!r} still waited {KEY_DEADLINE:g} s after a key")
            time.sleep(0.0005)
        return used / span, time.monotonic() - pressed
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "..", "build", "tool", "listadapters"))
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    clock = "schedstat" if has_schedstat(os.getpid()) else "clock ticks"

    sides = [("listadapters", f"exec {tool}", "Press any key to exit..."),
             ("read -n 1", "exec bash --norc --noprofile -c 'echo ready; read -n 1'", "ready")]
    samples = {label: [] for label, _, _ in sides}
    try:
        for round_ in range(args.rounds):
            for label, command, ready in (sides if round_ % 2 == 0 else list(reversed(sides))):
                samples[label].append(one_wait(command, ready, args.seconds, clock))
    except WaitDidNotEnd as error:
        sys.exit(f"benchmark refused a run: {error}")
    print(f"waiting {args.seconds:g} s at the prompt, {args.rounds} rounds taking turns: processor time as a "
          f"share of one core ({clock}), and the time from a key sent through tmux to the process's end "
          "(medians):")
    for label, _, _ in sides:
        shares, latencies = zip(*samples[label])
        print(f"  {label:<13} {statistics.median(shares) * 100:8.4f} %  {statistics.median(latencies) * 1000:6.1f} ms")


if __name__ == "__main__":
    main()
