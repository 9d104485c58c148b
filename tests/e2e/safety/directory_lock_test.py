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
            # Held until the test lets go, not for a time the machine may outlast.
            holder = subprocess.Popen(["flock", logs, "cat"], stdin=subprocess.PIPE)
            trace = logs + ".trace"
            ran = {}
            runner = threading.Thread(target=lambda: ran.update(outcome=rs.run(
                self.scratch.binary, logs, ["strace", "-f", "-qq", "-y", "-o", trace,
                                            "-e", "trace=flock", "--"],
                timeout=LOCK_WAIT + 10)))
            problems = []
            try:
                if not rs.wait_for(lambda: is_locked(logs), 5):
                    return ["flock(1) never took the lock"]
                runner.start()
                if not rs.wait_until_held(self.scratch.binary, "clock_nanosleep", 5, logs):
                    problems.append("the run never paused for the held lock")
                elif "outcome" in ran:
                    problems.append("the run ended while the lock was still held")
            finally:
                holder.stdin.close()
                holder.wait()
                if runner.is_alive() or "outcome" in ran:
                    runner.join()
            if "outcome" not in ran:
                return problems
            problems += rs.expect_success(ran["outcome"])
            # Taken once let go, after refusals: not gone on without it at the end of
            # its patience.
            with open(trace, errors="replace") as f:
                results = [line.rsplit("=", 1)[-1].strip() for line in f
                           if line.split(" ", 1)[-1].startswith("flock(") and
                           "<%s>" % logs in line and "LOCK_EX" in line]
            if not (results and results[0].startswith("-1 EAGAIN") and results[-1] == "0"):
                problems.append("the lock was not refused and then taken: %r" % results)
            if rs.content(os.path.join(logs, rs.archive(date, 5))) != b"first log\n":
                problems.append("the log was not archived")
            return problems
        self.on_each_file_system(try_one)

    def test_a_second_run_waits_for_the_first_and_counts_on_from_it(self):
        # The first run is stopped just after its rename, with the lock taken, until
        # the second has been seen waiting for it.
        held = rs.stopped_after_rename(self.scratch.binary)

        def try_one(logs, date):
            first, second = {}, {}
            runners = [threading.Thread(target=lambda: first.update(
                outcome=rs.run(self.scratch.binary, logs, held, timeout=LOCK_WAIT + 20)))]
            runners[0].start()
            problems = []
            try:
                if not rs.wait_for(lambda: os.path.exists(os.path.join(logs, rs.archive(date, 5))),
                                   5):
                    return ["the first run never renamed its log"]
                if not is_locked(logs):
                    problems.append("no lock is held while the first run is under way")
                rs.write(os.path.join(logs, rs.LOG), b"second log\n")
                runners.append(threading.Thread(target=lambda: second.update(
                    outcome=rs.run(self.scratch.binary, logs, timeout=LOCK_WAIT + 10))))
                runners[1].start()
                if not rs.wait_until_held(self.scratch.binary, "clock_nanosleep", 5, logs):
                    problems.append("the second run never paused for the first")
                elif "outcome" in second:
                    problems.append("the second run ended while the first was still under way")
            finally:
                rs.continue_runs(self.scratch.binary, logs)
                for runner in runners:
                    runner.join()
            problems += ["the first run: " + p for p in rs.expect_success(first["outcome"])]
            problems += ["the second run: " + p for p in rs.expect_success(second["outcome"])]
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
