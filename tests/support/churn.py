"""Changes fed to the kernel without pause while the program runs, through
one `ip -force -batch -` a stream of changes."""

import subprocess
import threading


def feed(namespace, lines, stop):
    """Writes `lines` (an endless generator) to `ip -batch` until `stop` is
    set; gives how many were written. What ip has not done by then is left
    undone: the churn is over."""
    process = subprocess.Popen(["ip", "-force", "-n", namespace, "-batch", "-"], stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A write blocked on a full pipe ends when ip does.
    threading.Thread(target=lambda: (stop.wait(), process.kill()), daemon=True).start()
    fed = 0
    try:
        for line in lines:
            if stop.is_set():
                break
            process.stdin.write(line.encode())
            fed += 1
            if fed % 64 == 0:
                process.stdin.flush()
    except (BrokenPipeError, ValueError):
        pass
    finally:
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
