"""Real short writes and a real full disk, no faked results: a file size limit that
cuts the state file's write short, and a small tmpfs filled to several levels."""

import os
import subprocess
from dataclasses import dataclass

import log_directory as logs

CLASS = "short writes and full disk"
TMPFS_SIZE = 64 * 1024
STATE_SIZE = 24


@dataclass
class LimitCase:
    label: str
    prefix: list          # what runs the binary
    expected_number: int  # 0 for a run that must succeed
    expected_outcome: str


def size_limit_cases():
    cases = []
    for limit in (0, 1, 10, STATE_SIZE - 1, STATE_SIZE):
        short = limit < STATE_SIZE
        for ignored in (False, True):
            prlimit = ["prlimit", "--fsize=%d:%d" % (limit, limit), "--"]
            # The program must ignore SIGXFSZ itself; and an ignored one must change nothing.
            prefix = (["bash", "-c", 'trap "" XFSZ; exec "$@"', "fault_sweep"] + prlimit
                      if ignored else prlimit)
            cases.append(LimitCase(
                "file size limit %d bytes, SIGXFSZ %s" % (limit, "ignored" if ignored
                                                          else "left to the program"),
                prefix, 61 if short else 0, logs.UNTOUCHED if short else logs.DONE))
    return cases


@dataclass
class DiskLevel:
    label: str
    free_bytes: int    # what the filler leaves, before tmpfs rounds it to whole pages
    inodes: int = 0    # a limit on files instead, when not 0


def disk_levels():
    return [DiskLevel("no byte free", 0), DiskLevel("5 bytes free", 5),
            DiskLevel("512 bytes free", 512), DiskLevel("3 KiB free", 3 * 1024),
            DiskLevel("8 KiB free", 8 * 1024),
            # The root, the log directory and its four files: nothing left for a new file.
            DiskLevel("no file free", 0, inodes=6)]


def can_mount(mount_point):
    os.makedirs(mount_point, exist_ok=True)
    try:
        mount(mount_point, 0)
    except (OSError, subprocess.CalledProcessError):
        return False
    unmount(mount_point)
    return True


def mount_options(inodes):
    return "size=%d,mode=0755" % TMPFS_SIZE + (",nr_inodes=%d" % inodes if inodes else "")


def mount(mount_point, inodes):
    subprocess.run(["mount", "-t", "tmpfs", "-o", mount_options(inodes), "tmpfs", mount_point],
                   check=True, capture_output=True)


def unmount(mount_point):
    subprocess.run(["umount", mount_point], check=False, capture_output=True)


def free_bytes(path):
    info = os.statvfs(path)
    return info.f_bavail * info.f_frsize


def fill(mount_point, leave):
    """Fills the file system with one file until `leave` bytes are left (or none fit)."""
    filler = os.path.join(mount_point, "FILLER")
    size = max(free_bytes(mount_point) - leave, 0)
    chunk = b"\0" * 4096
    written = 0
    with open(filler, "wb", buffering=0) as f:
        try:
            while written < size:
                written += f.write(chunk[:min(len(chunk), size - written)])
        except OSError:
            pass  # full: as much as fits is what was wanted
    return filler
