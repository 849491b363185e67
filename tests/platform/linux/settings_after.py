"""Runs a program on this terminal, then writes the terminal's settings
(stty -g) and how the program ended to files. Unlike a shell, it does not
mend the terminal after a program that a signal ended."""

import signal
import subprocess
import sys

program, settings_file, status_file = sys.argv[1:4]
signal.signal(signal.SIGINT, signal.SIG_IGN)
finished = subprocess.run([program], preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
settings = subprocess.run(["stty", "-g"], capture_output=True, text=True).stdout
with open(settings_file, "w") as f:
    f.write(settings)
with open(status_file, "w") as f:
    f.write(str(finished.returncode))
