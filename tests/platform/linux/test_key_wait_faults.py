"""One system call of the key wait made to fail at a time (strace's fault
injection), in key mode under a pseudo-terminal, for the calls the wait
makes: the run ends (with a key, or at once where no key can be read) and
the terminal's settings after it are those before it."""

import os
import pty
import select
import signal
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support.faults import PROMPT, SKIP, occurrences_after_start, writes  # noqa: E402
from support.program import PROGRAM  # noqa: E402

KEY_MODE_FAULTS = [("ioctl", "EIO"), ("poll", "EINTR"), ("poll", "EIO"), ("read", "EIO"), ("read", "EINTR"),
                   ("rt_sigaction", "EINVAL")]


def run_in_pty(command, fault=None):
    """Runs the program under strace (`command` its arguments) on a
    pseudo-terminal; presses a key once it waits. Gives its status, whether
    the terminal's settings came back, and what it wrote."""
    pid, master = pty.fork()
    if pid == 0:
        inject = ["-o", "/dev/null", "-e", f"inject={fault[0]}:error={fault[1]}:when={fault[2]}"] if fault else []
        os.execvp("strace", ["strace", "-f", "-qq", *inject, *command])
    before = termios.tcgetattr(master)
    seen, pressed, deadline = b"", False, time.monotonic() + 30
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.1)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's last user has gone: the run is ending
                    chunk = b""
                seen += chunk
            if not pressed and b"Press any key to exit..." in seen:
                time.sleep(0.2)
                os.write(master, b"q")
                pressed = True
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status), termios.tcgetattr(master) == before, seen
            if ready and not chunk:
                time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return None, False, seen
    finally:
        os.close(master)


@unittest.skipIf(SKIP, SKIP)
class EveryKeyWaitCallFailing(unittest.TestCase):
    def test_the_run_ends_and_the_terminal_is_put_back(self):
        with tempfile.NamedTemporaryFile("r", prefix="listadapters-trace-") as trace:
            status, _, seen = run_in_pty(["-o", trace.name, PROGRAM])
            self.assertEqual(status, 0, seen[-300:])
            text = trace.read()
        runs = 0
        for call, error in KEY_MODE_FAULTS:
            before, after = occurrences_after_start(text, call)
            for n in range(before + 1, before + after + 1):
                runs += 1
                with self.subTest(call=call, error=error, occurrence=n - before):
                    status, settings_back, seen = run_in_pty([PROGRAM], (call, error, n))
                    self.assertEqual(status, 0, seen[-300:])
                    self.assertTrue(settings_back, "the terminal's settings were not put back")
        print(f"\nkey-mode fault injection: {len(KEY_MODE_FAULTS)} faults, {runs} runs, each ended, "
              "the terminal put back", file=sys.stderr)
        self.assertGreater(runs, 5, "too few calls were found to fail")

    def test_a_prompt_that_cannot_be_written_is_not_waited_at(self):
        """The prompt's write fails at the terminal: the run ends by itself
        (no key is pressed, as none would be without a prompt), says why
        and puts the terminal back."""
        with tempfile.NamedTemporaryFile("r", prefix="listadapters-trace-") as trace:
            run_in_pty(["-s", "32", "-o", trace.name, PROGRAM])
            calls = writes(trace.read())
        prompt = next(n for n, call in enumerate(calls, 1) if PROMPT in call)
        status, settings_back, seen = run_in_pty([PROGRAM], ("write", "EIO", prompt))
        self.assertEqual(status, 0, seen[-300:])
        self.assertTrue(settings_back, "the terminal's settings were not put back")
        self.assertIn(b"listadapters: standard output: Input/output error", seen)
        self.assertNotIn(PROMPT.encode(), seen)


if __name__ == "__main__":
    unittest.main()
