"""A run cut short between its rename of CONSOLE and the replacing of the state file is
finished by the next run, as root on a state file of another user's, whatever that user
or a third one does meanwhile: one row per way of getting in the way. After every cut
the next run succeeds and leaves no new state file of its own behind, nobody else's
file changes, and each log is under exactly one name."""

import contextlib
import os
import random
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field

import run_support as rs

OWNER = 4242    # owns the log directory, the state file and the logs: root runs for them
OTHER = 4243    # another local user of the machine, who may read and write the directory
MEMBER = 4245   # in OWNER's group, runs the program where it cannot replace the state file
GROUP = 4300
NAMES_PER_GENERATION = 3
LOCK_WAIT = 10.0  # how long a run waits for the directory's lock before going on

KILL_AT_STATE_REPLACE = ["-e", "trace=renameat", "-e", "inject=renameat:signal=SIGKILL:when=1"]
# The first write in place after the rename: the byte that opens the new lines.
KILL_AT_IN_PLACE_WRITE = ["-e", "trace=pwrite64", "-e", "inject=pwrite64:signal=SIGKILL:when=2"]


def name_bits(text):
    """The bits a text stands for in the program's names (FNV-1a, then a 64-bit mix)."""
    bits = 0xCBF29CE484222325
    for byte in text:
        bits = ((bits ^ byte) * 0x100000001B3) & (2**64 - 1)
    bits ^= bits >> 30
    bits = (bits * 0xBF58476D1CE4E5B9) & (2**64 - 1)
    bits ^= bits >> 27
    bits = (bits * 0x94D049BB133111EB) & (2**64 - 1)
    return bits ^ (bits >> 31)


def record_names(state, generation=0):
    """The names a run's new state file may take, in order, for a state file of these
    bytes: what another user who can read it can work out too."""
    return ["%s.tmp-%016x" % (rs.STATE, name_bits(b"record %d.%d of " % (generation, slot) + state))
            for slot in range(NAMES_PER_GENERATION)]


def ours(directory, uid):
    """Files of the program's pattern owned by `uid`."""
    return [n for n in rs.leftovers(directory) if os.lstat(os.path.join(directory, n)).st_uid == uid]


def as_other(action, uid=OTHER):
    rs.do_as(uid, uid, action)


@contextlib.contextmanager
def sysctl(path, value):
    """`value` in /proc/sys/`path` for the block, and the old value back after it."""
    full = os.path.join("/proc/sys", path)
    with open(full) as f:
        old = f.read().strip()
    with open(full, "w") as f:
        f.write(value)
    try:
        yield
    finally:
        with open(full, "w") as f:
            f.write(old)


@contextlib.contextmanager
def held_by_other(argv, ready_line=b"ready\n"):
    """Another user's process that holds something for as long as the block lasts: it
    says so on its output first, and ends when its input closes."""
    holder = subprocess.Popen(rs.as_user(OTHER, OTHER) + argv, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, env=rs.ENV)
    try:
        line = holder.stdout.readline()
        if line != ready_line:
            raise RuntimeError("the holder did not get hold: %r" % line)
        yield
    finally:
        holder.stdin.close()
        try:
            holder.wait(timeout=5)
        except subprocess.TimeoutExpired:
            holder.kill()
            holder.wait()
        holder.stdout.close()


READER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
sys.stdout.write("ready\\n"); sys.stdout.flush()
sys.stdin.read()
"""


@dataclass
class Row:
    """One way of getting in the way: what is done to the directory before the cut run,
    after it and while the next run works; what that run must leave."""
    name: str
    before: object = None      # logs -> None
    after: object = None       # logs, record -> None
    during: object = None      # logs, record -> context manager
    mode: int = 0o644          # the state file's mode as the next run must leave it
    check: object = None       # test, logs -> None: more to look at afterwards
    others: dict = field(default_factory=dict)  # filled in: other users' files before


def plant_names(names):
    def plant(logs):
        def make():
            for name in names(logs):
                rs.write(os.path.join(logs, name), b"not the program's\r\n", OTHER, OTHER)
        as_other(make)
    return plant


def first_names_planted_and_one_taken_back():
    state = [None]

    def before(logs):
        state[0] = rs.read(os.path.join(logs, rs.STATE))
        plant_names(lambda _: record_names(state[0])[:2])(logs)

    def after(logs, _record):
        as_other(lambda: os.remove(os.path.join(logs, record_names(state[0])[0])))
    return before, after


def a_hard_link_to_the_record(logs, record):
    with sysctl("fs/protected_hardlinks", "0"):
        as_other(lambda: os.link(os.path.join(logs, record), os.path.join(logs, "stolen")))


def crowded(logs):
    """10^5 names of the program's own pattern, another user's, planted beside it."""
    def make():
        rng = random.Random(7)
        for _ in range(100000):
            name = "%s.tmp-%016x" % (rs.STATE, rng.getrandbits(64))
            fd = os.open(os.path.join(logs, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.close(fd)
    as_other(make)


def setfacl_after(logs, _record):
    subprocess.run(["setfacl", "-m", "u:%d:r" % OTHER, os.path.join(logs, rs.STATE)], check=True)


def acl_kept(test, logs):
    acl = subprocess.run(["getfacl", "-cn", os.path.join(logs, rs.STATE)], check=True,
                         capture_output=True, text=True).stdout
    test.assertIn("user:%d:r--" % OTHER, acl)


def reader_holds(logs, record):
    return held_by_other(["python3", "-c", READER, os.path.join(logs, record)])


def directory_held(logs, _record):
    return held_by_other(["flock", "-x", logs, "sh", "-c", "echo ready; cat >/dev/null"])


ROWS = [
    Row("state_file_of_another_user"),
    Row("touched_after_the_cut",
        after=lambda logs, _: os.utime(os.path.join(logs, rs.STATE),
                                       (time.time() + 100, time.time() + 100))),
    Row("chmod_after_the_cut",
        after=lambda logs, _: os.chmod(os.path.join(logs, rs.STATE), 0o640), mode=0o640),
    Row("setfacl_after_the_cut", after=setfacl_after, check=acl_kept),
    Row("a_reader_locks_the_record", during=reader_holds),
    Row("names_planted_and_one_taken_back", *first_names_planted_and_one_taken_back()),
    Row("the_directory_locked_by_another_user", during=directory_held),
    Row("a_hard_link_to_the_record", after=a_hard_link_to_the_record),
    Row("a_hundred_thousand_names_planted", before=crowded),
]


class CutRunTest(rs.ScratchTest):
    def logs(self, name):
        return self.scratch.directory(name, OWNER, OWNER, 0o1777)

    def setup_logs(self, name):
        logs = self.logs(name)
        rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 4), OWNER, OWNER)
        rs.write(os.path.join(logs, rs.LOG), b"the first log\r\n", OWNER, OWNER)
        return logs

    def cut(self, logs, inject=KILL_AT_STATE_REPLACE, prefix=()):
        """A run killed once CONSOLE bears its archive name and before the state file is
        replaced; its record, the one new state file it left."""
        killed = rs.run(self.scratch.binary, logs,
                        ["strace", "-f", "-qq", "-o", "/dev/null"] + inject + ["--"] +
                        list(prefix))
        self.assertEqual(killed.status, -9, killed.describe())
        self.assertFalse(os.path.exists(os.path.join(logs, rs.LOG)), "killed before the rename")
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 5))),
                         b"the first log\r\n")
        records = [n for n in rs.leftovers(logs) if os.lstat(os.path.join(logs, n)).st_uid
                   != OTHER]
        self.assertEqual(len(records), 1, rs.leftovers(logs)[:5])
        return records[0]

    def next_run(self, logs, prefix=(), timeout=5.0, log_owner=OWNER):
        rs.write(os.path.join(logs, rs.LOG), b"the second log\r\n", log_owner, log_owner)
        outcome = rs.run(self.scratch.binary, logs, prefix, timeout=timeout)
        self.assertEqual(rs.expect_success(outcome), [])
        return outcome

    def others_files(self, logs):
        return {n: e for n, e in rs.tree_state(logs).items() if e["owner"] == OTHER}

    def check_finished(self, logs, owner=OWNER, mode=0o644, others=None):
        state = os.path.join(logs, rs.STATE)
        self.assertEqual(rs.read(state), rs.state_bytes(self.date, 6))
        info = os.lstat(state)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)),
                         (owner, owner, mode))
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 5))), b"the first log\r\n")
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 6))),
                         b"the second log\r\n")
        self.assertFalse(os.path.exists(os.path.join(logs, rs.LOG)))
        for number in (5, 6):
            self.assertEqual(os.stat(os.path.join(logs, rs.archive(self.date, number))).st_nlink,
                             1)
        self.assertEqual([n for n in rs.leftovers(logs) if os.lstat(os.path.join(logs, n)).st_uid
                          != OTHER], [])
        if others is not None:
            self.assertEqual(rs.tree_changes(others, self.others_files(logs)), [])

    def test_each_row(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to be other users")
        for row in ROWS:
            with self.subTest(row.name):
                # A build on POSIX calls alone, which renames by link, copies no ACL.
                if row.check is acl_kept and (shutil.which("setfacl") is None or
                                              rs.renames_by_link(self.scratch.binary)):
                    continue
                logs = self.setup_logs(row.name)
                if row.before:
                    row.before(logs)
                record = self.cut(logs)
                if row.after:
                    row.after(logs, record)
                others = self.others_files(logs)
                during = row.during(logs, record) if row.during else contextlib.nullcontext()
                with during:
                    outcome = self.next_run(logs, timeout=LOCK_WAIT + 10)
                if row.during is directory_held:
                    print("a run kept out of the directory's lock by another user: %.1f s"
                          % outcome.elapsed, file=sys.stderr)
                self.check_finished(logs, mode=row.mode, others=others)
                if row.check:
                    row.check(self, logs)

    def test_every_name_taken_stops_the_run_before_its_rename(self):
        logs = self.setup_logs("every_name_taken")
        names = record_names(rs.state_bytes(self.date, 4))
        plant_names(lambda _: names)(logs)
        outcome = rs.run(self.scratch.binary, logs)
        self.assertEqual(rs.expect_failure(outcome, rs.ACCESS_DENIED, rs.WRITE_STEP), [])
        self.assertEqual(rs.read(os.path.join(logs, rs.LOG)), b"the first log\r\n")
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 4))
        self.assertEqual(sorted(rs.leftovers(logs)), sorted(names))
        # One name free again: the run goes on.
        as_other(lambda: os.remove(os.path.join(logs, names[1])))
        self.assertEqual(rs.expect_success(rs.run(self.scratch.binary, logs)), [])
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 5))

    def test_cut_runs_one_after_the_other(self):
        """Each run cut after its rename: the next goes on from the latest record."""
        logs = self.setup_logs("one_after_the_other")
        self.cut(logs)
        rs.write(os.path.join(logs, rs.LOG), b"the second log\r\n", OWNER, OWNER)
        killed = rs.run(self.scratch.binary, logs, ["strace", "-f", "-qq", "-o", "/dev/null"] +
                        KILL_AT_STATE_REPLACE + ["--"])
        self.assertEqual(killed.status, -9, killed.describe())
        self.assertEqual(len(rs.leftovers(logs)), 2)
        rs.write(os.path.join(logs, rs.LOG), b"the third log\r\n", OWNER, OWNER)
        self.assertEqual(rs.expect_success(rs.run(self.scratch.binary, logs)), [])
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 7))
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 7))),
                         b"the third log\r\n")
        self.assertEqual(rs.leftovers(logs), [])

    def test_two_runs_that_take_one_record_archive_one_log_each_or_none(self):
        """Run A takes the cut run's record and is held at its rename of CONSOLE, still
        holding the directory's lock; run B waits that out, takes the same record, and
        archives the log. A's rename then finds no CONSOLE: the no-replace rename
        decided, A fails before renaming anything, and B's state stands alone."""
        logs = self.setup_logs("two_runs_one_record")
        self.cut(logs)
        rs.write(os.path.join(logs, rs.LOG), b"the second log\r\n", OWNER, OWNER)
        # The rename of CONSOLE: by link where the build has no no-replace rename.
        call = "linkat" if rs.renames_by_link(self.scratch.binary) else "renameat2"
        held = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                "inject=%s:delay_enter=%d:when=1" % (call, (LOCK_WAIT + 4) * 1000000), "--"]
        outcomes = {}
        first = threading.Thread(target=lambda: outcomes.update(
            a=rs.run(self.scratch.binary, logs, held, timeout=LOCK_WAIT + 20)))
        first.start()
        try:
            self.assertTrue(rs.wait_until_held(self.scratch.binary, call, 5),
                            "run A was never held at its rename")
            outcomes["b"] = rs.run(self.scratch.binary, logs, timeout=LOCK_WAIT + 10)
        finally:
            first.join()
        self.assertEqual(rs.expect_success(outcomes["b"]), [])
        self.assertEqual(rs.expect_failure(outcomes["a"], rs.NOT_FOUND, "00B9"), [])
        self.check_finished(logs)

    def test_a_loop_mounted_image_mounted_again_from_another_loop_device(self):
        if os.geteuid() != 0 or not all(shutil.which(t) for t in ("losetup", "mkfs.ext4")):
            self.skipTest("needs root, losetup and mkfs.ext4")
        work = tempfile.mkdtemp(prefix="tambriol-loop.")
        image = os.path.join(work, "image")
        mount_point = os.path.join(work, "mnt")
        os.mkdir(mount_point)
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        subprocess.run(["mkfs.ext4", "-q", image], check=True)
        attached = []

        def attach(path):
            device = subprocess.run(["losetup", "--find", "--show", path], check=True,
                                    capture_output=True, text=True).stdout.strip()
            attached.append(device)
            return device

        def detach(device):
            subprocess.run(["losetup", "-d", device], check=True)
            attached.remove(device)
        try:
            first = attach(image)
            subprocess.run(["mount", first, mount_point], check=True)
            logs = os.path.join(mount_point, "logs")
            os.mkdir(logs)
            os.chown(logs, OWNER, OWNER)
            rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 4), OWNER, OWNER)
            rs.write(os.path.join(logs, rs.LOG), b"the first log\r\n", OWNER, OWNER)
            device_before = os.stat(logs).st_dev
            self.cut(logs)
            subprocess.run(["umount", mount_point], check=True)
            # Another device while the first still holds the image: never the same one.
            second = attach(image)
            detach(first)
            subprocess.run(["mount", second, mount_point], check=True)
            self.assertNotEqual(os.stat(logs).st_dev, device_before)
            self.next_run(logs)
            self.check_finished(logs)
        finally:
            subprocess.run(["umount", mount_point], check=False, capture_output=True)
            for device in list(attached):
                detach(device)
            shutil.rmtree(work)


class InPlaceCutRunTest(rs.ScratchTest):
    """A group member's run, which cannot give a new state file the owner's ownership,
    writes the state file in place; the new state waits meanwhile in a file of its own,
    which the next run finishes from."""

    def setup_logs(self, name):
        logs = self.scratch.directory(name, OWNER, GROUP, 0o2775)
        rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 4), OWNER, GROUP, 0o660)
        rs.write(os.path.join(logs, rs.LOG), b"the first log\r\n", MEMBER, MEMBER)
        return logs

    def member(self):
        return rs.as_user(MEMBER, MEMBER, (GROUP,))

    def test_killed_at_the_write_in_place(self):
        if os.geteuid() != 0:
            self.skipTest("needs root, to be other users")
        logs = self.setup_logs("killed_in_place")
        killed = rs.run(self.scratch.binary, logs, ["strace", "-f", "-qq", "-o", "/dev/null"] +
                        KILL_AT_IN_PLACE_WRITE + ["--"] + self.member())
        self.assertEqual(killed.status, -9, killed.describe())
        self.assertFalse(os.path.exists(os.path.join(logs, rs.LOG)), "killed before the rename")
        self.assertEqual(len(rs.leftovers(logs)), 1)
        rs.write(os.path.join(logs, rs.LOG), b"the second log\r\n", MEMBER, MEMBER)
        outcome = rs.run(self.scratch.binary, logs, self.member())
        self.assertEqual(rs.expect_success(outcome), [])
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 6))
        self.assertEqual(os.lstat(os.path.join(logs, rs.STATE)).st_uid, OWNER)
        self.assertEqual(rs.leftovers(logs), [])

    def test_under_every_file_size_limit_from_1_to_30_bytes(self):
        """The run completes or fails before its rename; the next without the limit
        succeeds."""
        if os.geteuid() != 0:
            self.skipTest("needs root, to be other users")
        for limit in range(1, 31):
            with self.subTest(limit=limit):
                logs = self.setup_logs("fsize_%d" % limit)
                limited = rs.run(self.scratch.binary, logs,
                                 ["prlimit", "--fsize=%d" % limit, "--"] + self.member())
                renamed = not os.path.exists(os.path.join(logs, rs.LOG))
                state = rs.read(os.path.join(logs, rs.STATE))
                if limited.status == 0:
                    self.assertEqual(state, rs.state_bytes(self.date, 5))
                else:
                    self.assertFalse(renamed, "failed after its rename: " + limited.describe())
                    self.assertEqual(state, rs.state_bytes(self.date, 4))
                self.assertEqual(rs.leftovers(logs), [])
                if renamed:
                    rs.write(os.path.join(logs, rs.LOG), b"the second log\r\n", MEMBER, MEMBER)
                outcome = rs.run(self.scratch.binary, logs, self.member())
                self.assertEqual(rs.expect_success(outcome), [])
                self.assertEqual(rs.read(os.path.join(logs, rs.STATE)),
                                 rs.state_bytes(self.date, 6 if renamed else 5))
                self.assertEqual(rs.leftovers(logs), [])


class StrandedAsideTest(rs.ScratchTest):
    """Another user plants CONSOLE and a second name of it under today's archive name,
    as a rename by link cut short leaves them, swaps a new log in while root completes
    that rename, and a third log appears before the completion can put the second back:
    no log is lost, and the one moved aside gets CONSOLE back once it is free."""

    def test_the_log_moved_aside_comes_back(self):
        if os.geteuid() != 0 or shutil.which("strace") is None:
            self.skipTest("needs root, to be other users, and strace")
        if rs.renames_by_link(self.scratch.binary):
            self.skipTest("the moments held are those of the no-replace rename")
        logs = self.scratch.directory("stranded", 0, 0, 0o1777)
        console = os.path.join(logs, rs.LOG)
        archive = os.path.join(logs, rs.archive(self.date, 1))
        rs.write(os.path.join(logs, rs.STATE), b"\r\n")

        def plant():
            rs.write(console, b"planted\r\n", OTHER, OTHER)
            os.link(console, archive)
        as_other(plant)
        swapped, third = b"the logger's log\r\n", b"the logger's next log\r\n"

        def interfere():
            # The move aside (the second no-replace rename) is held: swap a log in.
            if not rs.wait_until_held(self.scratch.binary, "renameat2", 5):
                return
            as_other(lambda: os.rename(console, os.path.join(logs, "planted-away")))
            rs.do_as(OWNER, OWNER, lambda: rs.write(console, swapped, OWNER, OWNER))
            # The put back (the third) is held: a third log takes CONSOLE meanwhile.
            if not rs.wait_for(lambda: not os.path.exists(console), 3):
                return
            rs.do_as(OWNER, OWNER, lambda: rs.write(console, third, OWNER, OWNER))
        during = threading.Thread(target=interfere)
        during.start()
        outcome = rs.run(self.scratch.binary, logs,
                         ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
                          "-e", "inject=renameat2:delay_enter=2000000:when=2..3", "--"],
                         timeout=12)
        during.join()
        self.assertEqual(rs.expect_failure(outcome, rs.ARCHIVE_EXISTS, "00B9"), [])
        self.assertEqual(rs.content(console), third)
        # The planted pair goes, as its planter takes it away; then each log is archived.
        as_other(lambda: [os.remove(os.path.join(logs, n)) for n in
                          (rs.archive(self.date, 1), "planted-away")])
        for number in (1, 2):
            self.assertEqual(rs.expect_success(rs.run(self.scratch.binary, logs)), [])
        self.assertEqual(rs.read(archive), third)
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 2))), swapped)
        self.assertEqual(sorted(os.listdir(logs)),
                         sorted([rs.STATE, rs.archive(self.date, 1), rs.archive(self.date, 2)]))


class RecordOnDiskFirstTest(rs.ScratchTest):
    def test_the_directory_is_flushed_between_the_record_and_the_rename(self):
        if shutil.which("strace") is None:
            self.skipTest("needs strace")
        logs = self.scratch.directory("flushed")
        rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 4))
        rs.write(os.path.join(logs, rs.LOG), b"log\r\n")
        trace = logs + ".trace"
        outcome = rs.run(self.scratch.binary, logs,
                         ["strace", "-f", "-qq", "-y", "-o", trace, "-e",
                          "trace=openat,fsync,fdatasync,renameat2,renameat,linkat", "--"])
        self.assertEqual(rs.expect_success(outcome), [])
        with open(trace) as f:
            calls = f.read().splitlines()

        def first(pattern):
            return next(i for i, line in enumerate(calls) if pattern(line))
        made = first(lambda l: "O_CREAT" in l and ".tmp-" in l)
        renamed = first(lambda l: ("renameat2(" in l or "linkat(" in l) and '"CONSOLE"' in l)
        flushed = [i for i, l in enumerate(calls) if l.split()[1].startswith("fsync(") and
                   l.split("<")[1].split(">")[0] == logs]
        self.assertTrue(any(made < i < renamed for i in flushed), "\n".join(calls))


if __name__ == "__main__":
    rs.require_root("running as root beside real unprivileged users")
    rs.require_tools("setpriv", "strace", "flock", "prlimit")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
