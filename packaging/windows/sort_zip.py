"""Writes a zip again with its members in the order of their names, owned by root.

CPack puts them in the order the staging directory lists them, which is the file
system's (hash order on ext4, with a seed of each file system's own), and records
the builder's user and group in each member's Unix extra field, so the same sources
could give another zip on another disk or for another user. Every member keeps its
bytes, time stamps and modes.

Usage: sort_zip.py ZIP
"""

import os
import struct
import sys
import zipfile

UNIX_OWNER = 0x7875  # Info-ZIP's extra field of the Unix user and group


def owned_by_root(extra: bytes) -> bytes:
    """The extra fields, with user and group 0 in the Unix one."""
    out = b""
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        data, extra = extra[4:4 + size], extra[4 + size:]
        if tag == UNIX_OWNER:
            data = struct.pack("<BBIBI", 1, 4, 0, 4, 0)
        out += struct.pack("<HH", tag, len(data)) + data
    return out + extra


def main() -> None:
    path = sys.argv[1]
    with zipfile.ZipFile(path) as old:
        members = [(info, old.read(info)) for info in old.infolist()]
    members.sort(key=lambda member: member[0].filename)
    sorted_path = path + ".sorted"
    with zipfile.ZipFile(sorted_path, "w") as new:
        for info, data in members:
            info.extra = owned_by_root(info.extra)
            new.writestr(info, data, compress_type=info.compress_type, compresslevel=9)
    os.replace(sorted_path, path)


if __name__ == "__main__":
    main()
