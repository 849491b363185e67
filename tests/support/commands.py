"""Commands the tests run: a failure says what ran, how it ended and what it
wrote to standard error."""

import subprocess


class CommandFailed(AssertionError):
    pass


def run(*command, text=True, **kwargs):
    """Runs the command to its end and gives the finished process; raises
    CommandFailed, with its standard error, when it fails."""
    finished = subprocess.run(command, capture_output=True, text=text, **kwargs)
    if finished.returncode != 0:
        stderr = finished.stderr if text else finished.stderr.decode(errors="replace")
        raise CommandFailed(f"{' '.join(map(str, command))} ended with status {finished.returncode}:\n"
                            f"{stderr.strip() or '(nothing on standard error)'}")
    return finished
