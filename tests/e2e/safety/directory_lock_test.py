"""The lock that keeps runs in one directory from meeting, on the file systems logs
live on: a tmpfs and ext4 (a loop-mounted image). The lock must really be taken, so
that another process sees it and a second run waits for the first."""

import os
import re
import shutil
import subprocess
import sys
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

import run_support as rs

LOCK_WAIT = 10.0  # how long a run waits for a held lock before going on without it


def is_locked(directory):
    """Whether some process holds the lock: a try that must not wait fails."""
    return subprocess.run(["flock", "--nonblock", directory, "true"]).returncode != 0


def mount_tmpfs(point):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755", "tmpfs", point],
                   check=True, capture_output=True)


def mount_ext4(point):
    if shutil.which("mkfs.ext4") is None:
        raise OSError("mkfs.ext4 (e2fsprogs) is not installed")
    image = point + ".img"
    with open(image, "wb") as f:
        f.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
    subprocess.run(["mount", "-o", "loop", image, point], check=True, capture_output=True)


_OPENED = re.compile(r'^\d+\s+openat\(.*, (?P<flags>[A-Z_|]+)(, 0\d*)?\)\s+=\s+(?P<fd>\d+)<')
_LOCKED = re.compile(r"^\d+\s+flock\((?P<fd>\d+)<(?P<path>[^>]*)>, (?P<how>[A-Z_|]+)\)\s+=\s+0")


def lock_problems(trace_text, directory):
    """Problems unless the trace shows an exclusive flock taken on a handle of
    `directory` opened for reading (a handle opened with O_PATH cannot be locked)."""
    flags = {}
    for line in trace_text.splitlines():
        opened = _OPENED.match(line)
        if opened:
            flags[opened["fd"]] = opened["flags"].split("|")
            continue
        locked = _LOCKED.match(line)
        if locked and locked["path"] == directory and "LOCK_EX" in locked["how"]:
            how = flags.get(locked["fd"], [])
            if "O_DIRECTORY" in how and "O_PATH" not in how and "O_RDONLY" in how:
                return []
            return ["the lock was taken on a handle opened with %s" % "|".join(how)]
    return ["no exclusive flock on the directory succeeded"]


class DirectoryLockTest(unittest.TestCase):
    file_systems = {}  # name -> mount point
    notes = []

    @classmethod
    def setUpClass(cls):
        cls.scratch = rs.Scratch(rs.binary_from_environment())
        # Cleanups run last first, and also when the set-up itself fails.
        cls.addClassCleanup(cls.scratch.remove)
        for name, mount in (("tmpfs", mount_tmpfs), ("ext4", mount_ext4)):
            point = os.path.join(cls.scratch.base, name)
            os.mkdir(point)
            try:
                mount(point)
                cls.addClassCleanup(subprocess.run, ["umount", point], check=False)
                cls.file_systems[name] = point
            except (OSError, subprocess.CalledProcessError) as failure:
                cls.notes.append("%s could not be mounted here: %s" % (
                    name, getattr(failure, "stderr", b"") or failure))

    @classmethod
    def tearDownClass(cls):
        for note in cls.notes:
            print(note)

    def on_each_file_system(self, try_one):
        """Runs `try_one(logs, date)` on every file system at once, each in a new log
        directory, and fails with what it found wrong on each."""
        def one(point):
            logs = os.path.join(point, self._testMethodName)
            os.mkdir(logs, 0o755)
            date = rs.today()
            rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(date, 4))
            rs.write(os.path.join(logs, rs.LOG), b"first log\n")
            problems = try_one(logs, date)
            return None if date != rs.today() else problems

        with ThreadPoolExecutor(max_workers=2) as pool:
            results = {n: pool.submit(one, p) for n, p in self.file_systems.items()}
        if not results:
            self.skipTest("; ".join(self.notes))
        for name, future in results.items():
            with self.subTest(file_system=name):
                problems = future.result()
                if problems is None:
                    self.skipTest("the date changed during the test")
                if problems:
                    self.fail("\n  ".join([name] + problems))

    def test_the_lock_is_an_exclusive_flock_on_a_handle_opened_for_reading(self):
        def try_one(logs, date):
            trace = logs + ".trace"
            outcome = rs.run(self.scratch.binary, logs, ["strace", "-f", "-qq", "-y", "-o", trace,
                                                         "-e", "trace=openat,flock", "--"])
            problems = rs.expect_success(outcome)
            with open(trace, errors="replace") as f:
                return problems + lock_problems(f.read(), logs)
        self.on_each_file_system(try_one)

    def test_a_run_waits_for_a_lock_another_process_holds_and_then_succeeds(self):
        def try_one(logs, date):
            holder = subprocess.Popen(["flock", logs, "sleep", "2"])
            try:
                if not rs.wait_for(lambda: is_locked(logs), 2):
                    return ["flock(1) never took the lock"]
                outcome = rs.run(self.scratch.binary, logs, timeout=LOCK_WAIT + 10)
            finally:
                holder.wait()
            problems = rs.expect_success(outcome)
            if outcome.elapsed < 1.0:
                problems.append("ended after %.2f s, while the lock was still held" %
                                outcome.elapsed)
            elif outcome.elapsed > LOCK_WAIT - 3:
                problems.append("ended after %.1f s: it did not take the lock as it was "
                                "let go" % outcome.elapsed)
            if rs.content(os.path.join(logs, rs.archive(date, 5))) != b"first log\n":
                problems.append("the log was not archived")
            return problems
        self.on_each_file_system(try_one)

    def test_a_second_run_waits_for_the_first_and_counts_on_from_it(self):
        # The first run is held for 2 s just after its rename, with the lock taken.
        held = rs.held_after_rename(self.scratch.binary, 2)

        def try_one(logs, date):
            first = {}
            runner = threading.Thread(target=lambda: first.update(
                outcome=rs.run(self.scratch.binary, logs, held, timeout=LOCK_WAIT + 10)))
            runner.start()
            try:
                if not rs.wait_for(lambda: os.path.exists(os.path.join(logs, rs.archive(date, 5))),
                                   5):
                    return ["the first run never renamed its log"]
                problems = [] if is_locked(logs) else [
                    "no lock is held while the first run is under way"]
                rs.write(os.path.join(logs, rs.LOG), b"second log\n")
                second = rs.run(self.scratch.binary, logs, timeout=LOCK_WAIT + 10)
            finally:
                runner.join()
            problems += ["the first run: " + p for p in rs.expect_success(first["outcome"])]
            problems += ["the second run: " + p for p in rs.expect_success(second)]
            if second.elapsed < 0.5:
                problems.append("the second run ended after %.2f s, while the first was "
                                "still under way" % second.elapsed)
            files = {n: rs.content(os.path.join(logs, n)) for n in os.listdir(logs)}
            want = {rs.STATE: rs.state_bytes(date, 6), rs.archive(date, 5): b"first log\n",
                    rs.archive(date, 6): b"second log\n"}
            if files != want:
                problems.append("the directory holds %r" % files)
            return problems
        self.on_each_file_system(try_one)


if __name__ == "__main__":
    rs.require_root("mounting file systems")
    rs.require_tools("strace", "flock")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
