"""Changes fed to the kernel without pause while the program runs, through
one `ip -force -batch -` a stream of changes."""

import subprocess
import threading


# Debian 12's ip keeps a few kilobytes of every line of a batch until it
# ends (some 300 MB a second of churn, which fills a virtual machine's
# memory): each ip is given this many lines, then a fresh one the next.
LINES_PER_IP = 5000


def feed(namespace, lines, stop):
    """Writes `lines` (an endless generator) to `ip -batch` until `stop` is
    set; gives how many were written. What ip has not done by then is left
    undone: the churn is over."""
    fed = 0
    while not stop.is_set():
        written = feed_one_ip(namespace, lines, stop, LINES_PER_IP)
        fed += written
        if written < LINES_PER_IP:
            break
    return fed


def feed_one_ip(namespace, lines, stop, most):
    """Up to `most` of `lines` through one `ip -batch`, which is waited for
    once they are written; fewer where `stop` is set first."""
    process = subprocess.Popen(["ip", "-force", "-n", namespace, "-batch", "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A write blocked on a full pipe ends when ip does.
    done = threading.Event()
    threading.Thread(target=lambda: stop.wait() and not done.is_set() and process.kill(), daemon=True).start()
    fed = 0
    try:
        for line in lines:
            if stop.is_set():
                break
            process.stdin.write(line.encode())
            fed += 1
            if fed % 64 == 0:
                process.stdin.flush()
            if fed == most:
                break
        if fed == most:
            process.stdin.close()
            process.wait()
    except (BrokenPipeError, ValueError):
        pass
    finally:
        done.set()
        process.kill()
        process.wait()
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
    return fed


class Feeding:
    """Feeds `lines` into the namespace from a thread of its own while the
    `with` block runs; `fed` is how many were written."""

    def __init__(self, namespace, lines):
        self.namespace, self.lines, self.fed = namespace, lines, 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        self.fed = feed(self.namespace, self.lines, self.stop)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(timeout=120)
        return False
