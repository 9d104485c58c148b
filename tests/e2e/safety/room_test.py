"""Another user fills the disk of root's log directory: its inodes on an ext4 image
made with few of them, or its blocks on an xfs image (no blocks kept for root) and on
an ext4 image made without reserved blocks. Root's run must stop before CONSOLE is
renamed, change nothing, and succeed once room is freed; and a run killed after its
rename must not stop the next one."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_support as rs  # noqa: E402

FILLER = 4311  # the user who fills the disk from a directory of their own
DISK_FULL = 61


def make_image(kind, point, image):
    if kind == "ext4 without free inodes":
        command = ["mkfs.ext4", "-q", "-F", "-N", "64", "-m", "0", image]
        size = 8 << 20
    elif kind == "ext4 without free blocks":
        command = ["mkfs.ext4", "-q", "-F", "-m", "0", image]
        size = 8 << 20
    else:
        command = ["mkfs.xfs", "-q", "-f", image]
        size = 300 << 20  # the smallest xfs that mkfs.xfs makes
    with open(image, "wb") as f:
        f.truncate(size)
    subprocess.run(command, check=True, capture_output=True)
    subprocess.run(["mount", "-o", "loop", image, point], check=True, capture_output=True)


def fill(directory, inodes):
    """As the filler: files until the disk refuses one more (inodes) or one more byte."""
    def action():
        n = 0
        try:
            if inodes:
                while True:
                    open(os.path.join(directory, "f%d" % n), "wb").close()
                    n += 1
            with open(os.path.join(directory, "big"), "wb") as f:
                while True:
                    f.write(b"\0" * (1 << 20))
                    f.flush()
        except OSError:
            pass
        # The last megabyte may not have fit whole: fill the rest a byte at a time.
        if not inodes:
            try:
                with open(os.path.join(directory, "big"), "ab") as f:
                    while True:
                        f.write(b"\0" * 512)
                        f.flush()
                        os.fsync(f.fileno())
            except OSError:
                pass
    rs.do_as(FILLER, FILLER, action)


def free(directory):
    def action():
        for name in os.listdir(directory):
            os.remove(os.path.join(directory, name))
    rs.do_as(FILLER, FILLER, action)


class RoomTest(rs.ScratchTest):
    def setUp(self):
        super().setUp()
        self.point = tempfile.mkdtemp(prefix="tambriol-room.")
        self.image = self.point + ".img"

    def tearDown(self):
        subprocess.run(["umount", self.point], check=False, capture_output=True)
        os.rmdir(self.point)
        if os.path.exists(self.image):
            os.remove(self.image)
        super().tearDown()

    def check_file_system(self, kind):
        make_image(kind, self.point, self.image)
        os.chmod(self.point, 0o755)
        logs = os.path.join(self.point, "logs")
        os.mkdir(logs, 0o755)
        filler = os.path.join(self.point, "filler")
        os.mkdir(filler, 0o755)
        os.chown(filler, FILLER, FILLER)
        old_state = rs.state_bytes(self.date, 5)
        rs.write(os.path.join(logs, rs.STATE), old_state)
        rs.write(os.path.join(logs, rs.LOG), b"the log\r\n")
        fill(filler, inodes=kind.endswith("inodes"))

        failed = rs.run(self.scratch.binary, logs)
        self.assertEqual(failed.report(), (DISK_FULL, rs.WRITE_STEP), failed.describe())
        self.assertEqual(sorted(os.listdir(logs)), [rs.LOG, rs.STATE])
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), old_state)

        free(filler)
        done = rs.run(self.scratch.binary, logs)
        self.assertEqual(rs.expect_success(done), [])
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 6))), b"the log\r\n")
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 6))

    def test_a_disk_filled_by_another_user_stops_the_run_before_the_rename(self):
        kinds = ["ext4 without free inodes", "ext4 without free blocks"]
        with open("/proc/filesystems", encoding="ascii") as f:
            xfs = "xfs" in f.read()
        if shutil.which("mkfs.xfs") and xfs:
            kinds.append("xfs without free blocks")
        for kind in kinds:
            with self.subTest(kind):
                try:
                    self.check_file_system(kind)
                finally:
                    subprocess.run(["umount", self.point], check=False, capture_output=True)

    def test_a_run_killed_after_its_rename_is_finished_by_the_next(self):
        logs = self.scratch.directory("logs")
        rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 5))
        rs.write(os.path.join(logs, rs.LOG), b"the first log\r\n")
        # Killed as the new state file is about to take the old one's name.
        killed = rs.run(self.scratch.binary, logs,
                        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat",
                         "-e", "inject=renameat:signal=SIGKILL:when=1", "--"])
        self.assertEqual(killed.status, -9, killed.describe())
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 5))
        rs.write(os.path.join(logs, rs.LOG), b"the second log\r\n")
        done = rs.run(self.scratch.binary, logs)
        self.assertEqual(rs.expect_success(done), [])
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 6))),
                         b"the first log\r\n")
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 7))),
                         b"the second log\r\n")
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 7))
        self.assertEqual(rs.leftovers(logs), [])


if __name__ == "__main__":
    rs.require_root("filling file systems as another user and mounting images")
    rs.require_tools("setpriv", "mount", "mkfs.ext4", "strace")
    unittest.main(verbosity=2)
