"""The native program's key wait in a real terminal (a tmux pane): job
control, signals, and the terminal's settings put back."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", ".."))
from support import namespaces, pane  # noqa: E402
from support.program import PROGRAM, emulated_signal  # noqa: E402


@namespaces.require_root
class KeyWaitInATerminal(unittest.TestCase):
    """The program in a tmux pane: standard input is a real terminal."""

    @classmethod
    def setUpClass(cls):
        tag = f"lak{os.getpid()}"
        cls.topology = namespaces.for_class(cls, tag, namespaces.Topology)
        cls.work = tempfile.mkdtemp(prefix="listadapters-tty-")
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        cls.pane = pane.Pane(f"listadapters-{os.getpid()}")
        cls.addClassCleanup(cls.pane.close)

    def wait_for(self, condition, what, seconds=30):
        self.pane.wait_for(self, condition, what, seconds)

    def screen(self):
        return self.pane.screen()

    def path(self, name):
        return os.path.join(self.work, name)

    def new_pane(self):
        """A fresh shell in a fresh pane, and no files of an earlier run."""
        pane.remove_files(*(self.path(name) for name in ("before", "after", "status", "left")))
        self.pane.start()

    def run_in_pane(self, key):
        self.new_pane()
        # Early keys go in while the shell sleeps, before the program's wait begins.
        line = (f"stty -g > {self.path('before')}; sleep 1; "
                f"ip netns exec {self.topology.host.name} {PROGRAM}; echo $? > {self.path('status')}; "
                f"stty -g > {self.path('after')}; "
                f"read -r -t 0.3 -n 1 left; echo \"[$left]\" > {self.path('left')}")
        self.pane.type_line(line)
        time.sleep(0.3)
        self.pane.type_text("early")

        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        # In the wait, asleep on the terminal: the early keys did not end it.
        self.wait_for(self.pane.waiting_for_a_key, "the program asleep in its key wait")
        self.assertFalse(os.path.exists(self.path("status")), "keys pressed before the wait ended it")

        self.pane.press(key)
        self.wait_for(lambda: os.path.exists(self.path("left")), "the program and the shell to finish")
        with open(self.path("status")) as f:
            status = f.read().strip()
        return status

    def check_run(self, key, echo_marks):
        status = self.run_in_pane(key)
        self.assertEqual(status, "0")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read(), "terminal settings not restored")
        with open(self.path("left")) as f:
            self.assertEqual(f.read().strip(), "[]", "part of the key press was left for the shell")
        prompt_line = next(l for l in self.screen().splitlines() if l.startswith("Press any key to exit..."))
        self.assertEqual(prompt_line.rstrip(), "Press any key to exit...", f"echo of {echo_marks!r}")

    def test_one_key_ends_the_wait_unechoed(self):
        self.check_run("q", "q")

    def test_an_arrow_key_leaves_nothing_behind(self):
        self.check_run("Up", "^[[A")

    def test_ctrl_z_then_fg_goes_back_to_the_wait(self):
        self.new_pane()
        self.pane.type_line(f"stty -g > {self.path('before')}; {PROGRAM}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        self.pane.press("C-z")
        self.wait_for(lambda: "Stopped" in self.screen(), "the job to stop")
        self.pane.type_line("fg")
        # Back at the wait once key mode is on again; the key ends it, and
        # the next line is typed only at the shell's prompt (the program
        # discards whatever comes with the key).
        self.wait_for(self.pane.in_key_mode, "the wait to resume in key mode")
        self.pane.press("q")
        self.wait_for(lambda: self.screen().rstrip().endswith("\n$"), "the shell's prompt")
        self.pane.type_line(f"echo $? > {self.path('status')}; stty -g > {self.path('after')}")
        self.wait_for(lambda: os.path.exists(self.path("after")) and os.path.getsize(self.path("after")) > 0,
                      "the shell to go on")
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read())

    def test_ctrl_c_restores_the_terminal(self):
        self.new_pane()
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_after.py")
        self.pane.type_line(f"stty -g > {self.path('before')}; "
                            f"{sys.executable} {helper} {PROGRAM} {self.path('after')} {self.path('status')}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        self.pane.press("C-c")
        self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")
        with open(self.path("status")) as f:
            self.assertEqual(f.read(), str(-signal.SIGINT), "Ctrl-C ends the program as it ends others")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read(), "terminal settings not restored after Ctrl-C")

    def run_helper(self, *options):
        """The program at the prompt under the helper that records how it
        ended and the terminal's settings after it; gives its process id."""
        self.new_pane()
        pane.remove_files(self.path("pid"))
        helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_after.py")
        self.pane.type_line(f"stty -g > {self.path('before')}; {sys.executable} {helper} {PROGRAM} "
                            f"{self.path('after')} {self.path('status')} --pid {self.path('pid')} {' '.join(options)}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen() and os.path.exists(self.path("pid")),
                      "the prompt")
        self.wait_for(self.pane.in_key_mode, "the wait in key mode")
        with open(self.path("pid")) as f:
            return int(f.read())

    def test_every_ending_signal_restores_the_terminal(self):
        for number in (signal.SIGUSR1, signal.SIGALRM, signal.SIGABRT, signal.SIGRTMIN + 2):
            with self.subTest(signal=number):
                sent, status = emulated_signal(number)
                if sent is None:
                    self.skipTest(status)
                pid = self.run_helper()
                os.kill(pid, sent)
                self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")
                with open(self.path("status")) as f:
                    self.assertEqual(f.read(), str(status), "the signal ends the program as it ends others")
                with open(self.path("before")) as before, open(self.path("after")) as after:
                    self.assertEqual(before.read(), after.read(), f"terminal settings not restored after {number}")

    def test_a_signal_ignored_at_the_start_stays_ignored(self):
        """As nohup starts a program: SIGHUP ignored, and so it stays."""
        pid = self.run_helper("--ignore", "SIGHUP")
        if not os.environ.get("LISTADAPTERS_EMULATED"):
            # An emulator catches every signal itself, for the program it runs.
            with open(f"/proc/{pid}/status") as f:
                ignored = int(next(line for line in f if line.startswith("SigIgn:")).split()[1], 16)
            self.assertTrue(ignored & (1 << (signal.SIGHUP - 1)), "SIGHUP is not ignored in the program")
        # An ignored signal is dropped as it is sent: once kill returns, it is gone.
        os.kill(pid, signal.SIGHUP)
        self.wait_for(lambda: self.pane.waiting_for_a_key(pid), "the program still in its key wait")
        self.assertFalse(os.path.exists(self.path("status")), "an ignored signal ended the wait")
        self.pane.press("q")
        self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")
        with open(self.path("status")) as f:
            self.assertEqual(f.read(), "0")

    def assert_settings_as_before(self):
        """The terminal's settings, read at the shell's prompt, are those
        written to `before` at the start."""
        self.pane.type_line(f"stty -g > {self.path('after')}")
        self.wait_for(lambda: os.path.exists(self.path("after")) and os.path.getsize(self.path("after")) > 0,
                      "the shell to go on")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read())

    def test_a_stopped_job_ends_when_killed(self):
        """Ctrl-Z at the prompt, then kill %1: the job ends (it does not stay
        stopped putting the terminal back from the background), and the
        shell's settings stay as they are."""
        self.new_pane()
        self.pane.type_line(f"stty -g > {self.path('before')}; {PROGRAM}")
        self.wait_for(self.pane.waiting_for_a_key, "the program in its key wait")
        self.pane.press("C-z")
        self.wait_for(lambda: "Stopped" in self.screen(), "the job to stop")
        self.pane.type_line(f"kill %1; sleep 0.5; jobs > {self.path('status')}; stty -g > {self.path('after')}")
        self.wait_for(lambda: os.path.exists(self.path("after")) and os.path.getsize(self.path("after")) > 0,
                      "the shell to go on")
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "", "the job is still there")
        with open(self.path("before")) as before, open(self.path("after")) as after:
            self.assertEqual(before.read(), after.read())

    def test_stopped_from_outside_then_fg_reads_one_key_again(self):
        """kill -STOP, then fg under bash: key mode is entered again, so one
        key, unechoed, ends the wait."""
        self.new_pane()
        pane.remove_files(self.path("pid"))
        self.pane.type_line(f"stty -g > {self.path('before')}; {PROGRAM} & echo $! > {self.path('pid')}; fg")
        self.wait_for(lambda: os.path.exists(self.path("pid")) and self.pane.in_key_mode(), "the program in key mode")
        with open(self.path("pid")) as f:
            pid = int(f.read())
        self.wait_for(lambda: self.pane.waiting_for_a_key(pid), "the program in its key wait")
        os.kill(pid, signal.SIGSTOP)
        self.wait_for(lambda: "Stopped" in self.screen(), "the job to stop")
        self.pane.type_line("fg")
        self.wait_for(lambda: self.pane.waiting_for_a_key(pid), "the wait to resume in key mode")
        self.pane.press("q")
        self.wait_for(lambda: pane.process_ended(pid), "one key to end the wait")
        self.wait_for(lambda: self.screen().rstrip().endswith("\n$"), "the shell's prompt")
        self.assertNotIn("Press any key to exit...q", self.screen(), "the key was echoed")
        self.assert_settings_as_before()

    def test_a_terminal_that_refuses_key_mode_ends_the_run(self):
        """In an orphaned job in the background the terminal refuses key
        mode (EIO): no key press can come, so the run ends as without a
        terminal, status 0, the terminal's settings untouched."""
        self.new_pane()
        self.pane.type_line(f"stty -g > {self.path('before')}; "
                            f"bash -c 'set -m; (sleep 0.3; {PROGRAM}; echo $? > {self.path('status')}) & exit 0'")
        self.wait_for(lambda: os.path.exists(self.path("status")) and os.path.getsize(self.path("status")) > 0,
                      "the program to end on its own", 20)
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "0")
        self.assert_settings_as_before()

    def test_the_wait_holds_no_socket(self):
        """Once the listing is served, the change watch is closed: nothing
        queues for the program through the wait."""
        pid = self.run_helper()
        sockets = [os.readlink(f"/proc/{pid}/fd/{fd}") for fd in os.listdir(f"/proc/{pid}/fd")]
        self.assertEqual([link for link in sockets if link.startswith("socket:")], [])
        self.pane.press("q")
        self.wait_for(lambda: os.path.exists(self.path("status")), "the program to end")

    def test_a_terminal_that_hangs_up_ends_the_wait(self):
        """With hang-ups ignored, as under nohup, nothing but the terminal
        itself tells the wait that it has gone: the run ends, status 0."""
        self.new_pane()
        self.pane.type_line(f"trap '' HUP; {PROGRAM}; echo $? > {self.path('status')}")
        self.wait_for(lambda: "Press any key to exit..." in self.screen(), "the prompt")
        subprocess.run(["tmux", "-L", self.pane.socket, "kill-server"], capture_output=True)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path("status")) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.path("status")), "the wait went on after the terminal hung up")
        with open(self.path("status")) as f:
            self.assertEqual(f.read().strip(), "0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
