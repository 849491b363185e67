"""Runs a program on this terminal, then writes the terminal's settings
(stty -g) and how the program ended to files. Unlike a shell, it does not
mend the terminal after a program that a signal ended. With --pid, it
writes the program's process id to a file once it runs; with --ignore, the
program starts with that signal ignored, as nohup starts one with SIGHUP."""

import argparse
import os
import signal
import subprocess

parser = argparse.ArgumentParser()
parser.add_argument("program")
parser.add_argument("settings_file")
parser.add_argument("status_file")
parser.add_argument("--pid")
parser.add_argument("--ignore")
args = parser.parse_args()


def start():
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    if args.ignore:
        signal.signal(signal.Signals[args.ignore], signal.SIG_IGN)


signal.signal(signal.SIGINT, signal.SIG_IGN)
process = subprocess.Popen([args.program], preexec_fn=start)
if args.pid:
    with open(args.pid + ".new", "w") as f:
        f.write(str(process.pid))
    os.rename(args.pid + ".new", args.pid)
returncode = process.wait()
settings = subprocess.run(["stty", "-g"], capture_output=True, text=True).stdout
with open(args.settings_file, "w") as f:
    f.write(settings)
with open(args.status_file, "w") as f:
    f.write(str(returncode))
