"""Writes a zip of a folder's files in name order, each with the given time
and fixed permissions, and nothing else of the machine it is made on."""

import os
import sys
import time
import zipfile

folder, archive, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip's dates begin in 1980

paths = []
for top, _, names in os.walk(folder):
    paths += [os.path.join(top, name) for name in names]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zip_file:
    for path in sorted(paths, key=lambda p: os.path.relpath(p, folder)):
        entry = zipfile.ZipInfo(os.path.relpath(path, folder).replace(os.sep, "/"), stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
        with open(path, "rb") as f:
            zip_file.writestr(entry, f.read())
