"""Ansible over ssh to network namespaces, as the fleet's tests and its
benchmark drive it: the test's own keys, known hosts and sshd daemons, and
ansible-playbook or ansible run as an administrator runs them."""

import os
import re
import shutil
import subprocess
import time


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def recap(output):
    """Ansible's PLAY RECAP: each host's counts (ok, changed, unreachable, failed, ...)."""
    return {host: {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", fields)}
            for host, fields in re.findall(r"^(\S+)\s+:\s+(ok=.*)$", output, re.M)}


def sshd_config(path, address, port, host_key, authorized_keys, pid_file):
    with open(path, "w") as f:
        f.write(f"ListenAddress {address}:{port}\nHostKey {host_key}\nAuthorizedKeysFile {authorized_keys}\n"
                f"PidFile {pid_file}\nPermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n")


class Ssh:
    """The test's keys, known hosts, ssh daemons and Ansible settings, in `work`."""

    def __init__(self, work):
        self.work = work
        self.client_key = os.path.join(work, "client")
        self.host_key = os.path.join(work, "host_ed25519")
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.client_key)
        run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", self.host_key)
        self.authorized_keys = os.path.join(work, "authorized_keys")
        shutil.copy(self.client_key + ".pub", self.authorized_keys)
        with open(self.host_key + ".pub") as f:
            self.host_public = " ".join(f.read().split()[:2])
        self.known_hosts = os.path.join(work, "known_hosts")
        self.daemons = []
        # Ansible's own folders in the test's, and no configuration but the
        # test's. The hosts share the remote one, as hosts sharing a home do.
        config = os.path.join(work, "ansible.cfg")
        with open(config, "w") as f:
            f.write("[defaults]\n")
        self.environment = dict(os.environ, ANSIBLE_CONFIG=config, ANSIBLE_HOME=os.path.join(work, "ansible"),
                                ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible", "tmp"),
                                ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(work, "ansible", "cp"),
                                ANSIBLE_REMOTE_TEMP=os.path.join(work, "remote-tmp"),
                                ANSIBLE_NOCOLOR="1", ANSIBLE_RETRY_FILES_ENABLED="0")
        # sshd's privilege separation folder.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

    def start_sshd(self, command, address, port, listening):
        """An sshd in the foreground (`command`), trusted at address:port,
        once `listening` (a command) says it listens; stopped by stop()."""
        daemon = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        self.daemons.append(daemon)
        with open(self.known_hosts, "a") as f:
            # ssh's name of a host: its address alone on port 22.
            f.write(f"{address if port == 22 else f'[{address}]:{port}'} {self.host_public}\n")
        for _ in range(100):
            if daemon.poll() is not None:
                raise AssertionError(f"sshd ended: {daemon.stderr.read().decode(errors='replace')}")
            if subprocess.run(listening, capture_output=True, text=True).stdout.strip():
                return
            time.sleep(0.1)
        raise AssertionError(f"sshd does not listen on {address}:{port}")

    def inventory(self, name, hosts, host_vars=None):
        """An inventory of (name, address, port) hosts, logged in as root
        with the test's key; `host_vars` gives some of them variables of
        their own (a dict of names to "NAME=VALUE ..." text)."""
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write("[fleet]\n")
            for host, address, port in hosts:
                f.write(f"{host} ansible_host={address} ansible_port={port} {(host_vars or {}).get(host, '')}\n")
            f.write("[fleet:vars]\nansible_user=root\nansible_python_interpreter=auto_silent\n"
                    f"ansible_ssh_private_key_file={self.client_key}\n"
                    f"ansible_ssh_common_args='-o UserKnownHostsFile={self.known_hosts} "
                    "-o StrictHostKeyChecking=yes -o IdentitiesOnly=yes -o ConnectTimeout=10'\n")
        return path

    def playbook(self, inventory, playbook, *extra, namespace=None, cwd=None, environment=None,
                 command="ansible-playbook"):
        """ansible-playbook as an administrator runs it, from `namespace`
        (or this one), in `cwd` (or the test's folder); the finished run and
        the seconds it took. A playbook that is no file's path is the
        collection's (or an ad hoc command's pattern)."""
        target = playbook
        command = [command, "-i", inventory, target, *extra]
        if namespace:
            command = ["ip", "netns", "exec", namespace.name, *command]
        start = time.monotonic()
        finished = subprocess.run(command, capture_output=True, text=True, timeout=900, cwd=cwd or self.work,
                                  stdin=subprocess.DEVNULL, env=dict(self.environment, **(environment or {})))
        return finished, time.monotonic() - start

    def stop(self):
        """Each daemon and the sessions it forked (Ansible's ssh keeps its
        connections open a while, and their sessions outlive the daemon)."""
        for daemon in self.daemons:
            sessions = subprocess.run(["pgrep", "-P", str(daemon.pid)], capture_output=True, text=True).stdout.split()
            for session in sessions:
                subprocess.run(["kill", session], capture_output=True)
            daemon.terminate()
            try:
                daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
