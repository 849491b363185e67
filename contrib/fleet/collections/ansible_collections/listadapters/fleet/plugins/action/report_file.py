# -*- coding: utf-8 -*-
# Copyright: listadapters maintainers
# MIT License (see LICENSE in the project's source)
"""The report_file action: runs on the controller alone (no connection to
the host), so that a fleet's report costs the host one task."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import base64
import binascii
import datetime
import hashlib
import os
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase


def shown(raw):
    """The report as --diff shows it: lines without their CR, bytes that
    are not UTF-8 as \\xHH."""
    return raw.replace(b"\r\n", b"\n").decode("utf-8", "backslashreplace")


def write_atomically(path, raw):
    """The file whole or not at all: written beside its name, then renamed
    over it, with the mode a new file gets from the controller's umask."""
    folder = os.path.dirname(path)
    handle, part = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part", dir=folder)
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(raw)
            f.flush()
            os.fsync(f.fileno())
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(part, 0o666 & ~umask)
        os.replace(part, path)
    except BaseException:
        os.unlink(part)
        raise


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("report", "dest"))
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        report, dest = self._task.args.get("report"), self._task.args.get("dest")
        if not report or not dest:
            raise AnsibleActionFail("report_file needs report (the base64 bytes) and dest (the file)")
        try:
            raw = base64.b64decode(report, validate=True)
        except (binascii.Error, TypeError, ValueError) as error:
            raise AnsibleActionFail("report is not base64: %s" % error)
        # A relative file is the caller's: ansible-playbook's working folder.
        path = os.path.abspath(os.path.expanduser(dest))
        try:
            with open(path, "rb") as f:
                before = f.read()
        except FileNotFoundError:
            before = None
        except OSError as error:
            raise AnsibleActionFail("cannot read %s: %s" % (path, error.strerror))
        # What the run's manifest records of it.
        result.update(dest=path, changed=before != raw, sha256=hashlib.sha256(raw).hexdigest(),
                      time=datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))
        if result["changed"] and self._task.diff:
            result["diff"] = {"before_header": path, "after_header": path,
                              "before": "" if before is None else shown(before), "after": shown(raw)}
        if result["changed"] and not self._task.check_mode:
            try:
                os.makedirs(os.path.dirname(path), exist_ok=True)
                write_atomically(path, raw)
            except OSError as error:
                # The controller's own fault (a full disk, a folder it may not
                # write), not the host's, whose report was taken.
                raise AnsibleActionFail("the controller cannot write %s: %s" % (path, error.strerror))
        return result
