"""A real terminal for the tests: one tmux pane running a plain shell."""

import os
import subprocess
import time


class Pane:
    def __init__(self, socket, width=160, height=60, environment=None):
        self.socket = socket
        self.width, self.height = width, height
        self.environment = environment or {}

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True, capture_output=True,
                              text=True).stdout

    def start(self):
        """A fresh shell in a fresh pane."""
        subprocess.run(["tmux", "-L", self.socket, "kill-session", "-t", "wait"], capture_output=True)
        settings = [f"{name}={value}" for name, value in self.environment.items()]
        # The last session's end ends its server, which goes on a moment
        # after kill-session returns: a new session asked of it then fails.
        for attempt in range(50):
            try:
                self.tmux("new-session", "-d", "-s", "wait", "-x", str(self.width), "-y", str(self.height),
                          "env", "PS1=$ ", *settings, "bash", "--norc", "--noprofile")
                return
            except subprocess.CalledProcessError:
                if attempt == 49:
                    raise
                time.sleep(0.1)

    def type_line(self, line):
        """Types a command line and Enter."""
        self.tmux("send-keys", "-t", "wait", "-l", line)
        self.tmux("send-keys", "-t", "wait", "Enter")

    def type_text(self, text):
        self.tmux("send-keys", "-t", "wait", "-l", text)

    def press(self, key):
        """One key by its tmux name: q, Enter, Space, Up, C-c, ..."""
        self.tmux("send-keys", "-t", "wait", key)

    def in_key_mode(self):
        """Whether the pane's terminal reads keys one by one (no line editing),
        as a program's key wait sets it."""
        tty = self.tmux("display-message", "-p", "-t", "wait", "#{pane_tty}").strip()
        settings = subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True).stdout
        return "-icanon" in settings.split()

    def foreground_sleeping(self, pid=None):
        """Whether the program `pid` (by default the terminal's foreground job,
        when that is not the shell) is asleep, waiting on something as a key
        wait waits on the terminal, rather than running or ended."""
        try:
            if pid is None:
                shell = int(self.tmux("display-message", "-p", "-t", "wait", "#{pane_pid}").strip())
                pid = int(process_stat(shell)[5])
                if pid in (shell, -1, 0):
                    return False
            return process_stat(pid)[0] == "S"
        except (OSError, IndexError, ValueError):
            return False

    def waiting_for_a_key(self, pid=None):
        """A positive sign that a program sits in its key wait: key mode on,
        the program asleep, twice over a short span."""
        for _ in range(2):
            if not (self.in_key_mode() and self.foreground_sleeping(pid)):
                return False
            time.sleep(0.05)
        return True

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "wait")

    def wait_for(self, test, condition, what, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        test.fail(f"timed out waiting for {what}; screen:\n{self.screen()}")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def process_stat(pid):
    """The fields of /proc/PID/stat after the command's name: state first,
    then ppid, pgrp, session, tty and the terminal's foreground group."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def process_ended(pid):
    """Whether the process has ended: gone, or a zombie not yet reaped (it
    may go between one look and the next)."""
    try:
        return process_stat(pid)[0] in ("Z", "X")
    except OSError:
        return True


def remove_files(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)
