"""Writes a .tar.gz of a folder (the folder itself its one top entry), its
files in name order, each with the given time, owned by root, with fixed
permissions, and nothing else of the machine it is made on (no user names,
no time or file name in the gzip header)."""

import gzip
import io
import os
import sys
import tarfile

folder, archive, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
top = os.path.basename(os.path.normpath(folder))


def entry(path, name):
    info = tarfile.TarInfo(name)
    info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "root", "root"
    if os.path.isdir(path):
        info.type, info.mode = tarfile.DIRTYPE, 0o755
        return info, None
    info.mode = 0o755 if os.access(path, os.X_OK) else 0o644
    info.size = os.path.getsize(path)
    return info, path


entries = [entry(folder, top)]
for name in sorted(os.listdir(folder)):
    entries.append(entry(os.path.join(folder, name), f"{top}/{name}"))
data = io.BytesIO()
with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as tar:
    for info, path in entries:
        if path is None:
            tar.addfile(info)
        else:
            with open(path, "rb") as f:
                tar.addfile(info, f)
with open(archive, "wb") as out:
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=epoch, compresslevel=9) as packed:
        packed.write(data.getvalue())
