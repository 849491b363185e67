#!/usr/bin/env python3
"""The processor time spent waiting at the prompt: the tool in a real
terminal (a tmux pane) beside `read -n 1` in bash, each over the same span,
as a share of one core. Prints figures; asserts nothing."""

import argparse
import os
import subprocess
import time

SOCKET = f"listadapters-bench-{os.getpid()}"


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=True, capture_output=True, text=True).stdout


def cpu_seconds(pid):
    """Time on a processor so far: nanoseconds from schedstat where the
    kernel keeps it, else the coarser clock ticks of stat."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def waiting_share(command, ready_text, seconds):
    """The share of one core used while waiting, and the seconds from a key
    press (sent through tmux) to the end of the process."""
    tmux("new-session", "-d", "-s", "wait", "-x", "160", "-y", "60", command)
    try:
        pid = int(tmux("display-message", "-p", "-t", "wait", "#{pane_pid}").strip())
        deadline = time.monotonic() + 30
        while ready_text not in tmux("capture-pane", "-p", "-t", "wait"):
            if time.monotonic() > deadline:
                raise RuntimeError(f"{command!r} never showed {ready_text!r}")
            time.sleep(0.05)
        time.sleep(0.5)  # past start-up, into the wait itself
        before, start = cpu_seconds(pid), time.monotonic()
        time.sleep(seconds)
        used, span = cpu_seconds(pid) - before, time.monotonic() - start
        pressed = time.monotonic()
        tmux("send-keys", "-t", "wait", "q")
        while not gone(pid) and time.monotonic() - pressed < 5:
            time.sleep(0.0005)
        return used / span, time.monotonic() - pressed
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", default=os.path.join(os.path.dirname(__file__), "..", "build", "linux", "listadapters"))
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)

    tool_share, tool_latency = waiting_share(f"exec {tool}", "Press any key to exit...", args.seconds)
    read_share, read_latency = waiting_share("exec bash --norc --noprofile -c 'echo ready; read -n 1'", "ready",
                                             args.seconds)
    print(f"waiting {args.seconds:g} s at the prompt: processor time as a share of one core (schedstat),")
    print("and the time from a key sent through tmux to the process's end:")
    print(f"  listadapters  {tool_share * 100:8.4f} %  {tool_latency * 1000:6.1f} ms")
    print(f"  read -n 1     {read_share * 100:8.4f} %  {read_latency * 1000:6.1f} ms")


if __name__ == "__main__":
    main()
