"""Fresh minimal Debian roots for the tests, made and undone by
scripts/fresh-root as the project's scripts make them (needs root,
debootstrap and the mirror this machine's apt uses)."""

import os
import shutil
import socket
import subprocess
import unittest
import urllib.parse

FRESH_ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "fresh-root")
APT_MIRROR = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "apt-mirror")


def mirror_reachable():
    """Whether the mirror this machine's apt uses answers a connection at all."""
    mirror = subprocess.run([APT_MIRROR], capture_output=True, text=True).stdout.strip()
    address = urllib.parse.urlsplit(mirror)
    if address.scheme == "file":
        return True
    try:
        socket.create_connection((address.hostname, address.port or (443 if address.scheme == "https" else 80)),
                                 timeout=10).close()
        return True
    except OSError:
        return False


def host_release():
    """This machine's Debian release (bookworm, trixie): a package this
    machine builds asks for its C library, so a root of the same release takes it."""
    with open("/etc/os-release") as f:
        fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    return fields.get("VERSION_CODENAME", "bookworm").strip('"')


def create(root, suite):
    """debootstrap --variant=minbase of `suite` into `root`, with its mounts.
    Where the mirror cannot be reached at all (its name not resolving, the
    network down), no root can be made: the test is skipped saying so, in CI
    too, as an outage is no fault of what it tests."""
    try:
        subprocess.run([FRESH_ROOT, "create", root, suite], check=True, capture_output=True, timeout=900)
    except subprocess.CalledProcessError:
        if not mirror_reachable():
            raise unittest.SkipTest("the Debian mirror this machine's apt uses cannot be reached: no fresh root")
        raise


def undo(root):
    """Every mount under `root` undone, then the folder removed; a mount that stays fails the run."""
    subprocess.run([FRESH_ROOT, "undo", root], check=True, capture_output=True, timeout=120)


def remove_unless_mounted(folder):
    """The folder removed, unless a mount remains below it (its files
    would be another file system's, /dev's say)."""
    targets = subprocess.run(["findmnt", "-rn", "-o", "TARGET"], capture_output=True, text=True).stdout.split()
    if not any(target == folder or target.startswith(folder + "/") for target in targets):
        shutil.rmtree(folder, ignore_errors=True)
