"""The rename of CONSOLE where the no-replace rename is missing or refused, and after
a fallback rename that was cut short between its link and its unlink: the log ends
under its archive name alone, and a directory is never wedged by two names of one log."""

import os
import shutil
import sys
import threading
import unittest
from dataclasses import dataclass

import run_support as rs

RENAME_CALLS = "trace=rename,renameat,renameat2,link,linkat,unlink,unlinkat"
PLANTER = 4242  # plants CONSOLE and a second name of it, in a sticky directory
LOGGER = 4243   # writes the log: a new CONSOLE once the old one is gone


def refuse_no_replace_rename(errno_name):
    return ["-e", "inject=renameat2:error=%s" % errno_name]


@dataclass
class Case:
    name: str
    state: bytes           # "{date}" stands for today
    second_name: str       # what CONSOLE's archive name already is: "link", "symlink" or ""
    inject: list
    status: int


LOG = b"the log's bytes\r\n"

CASES = [
    Case("hard_link_pair_with_state_of_today", b"DATE={date}\r\nNUM=000\r\n", "link", [], 0),
    Case("hard_link_pair_with_empty_state", b"\r\n", "link", [], 0),
    Case("hard_link_pair_without_the_no_replace_rename", b"\r\n", "link",
         refuse_no_replace_rename("ENOSYS"), 0),
    Case("hard_link_pair_where_the_file_system_refuses_it", b"\r\n", "link",
         refuse_no_replace_rename("EINVAL"), 0),
    # A link to the archive is a name of its own, not the same file: never removed.
    Case("symbolic_link_to_the_archive", b"\r\n", "symlink", [], rs.ARCHIVE_EXISTS),
    Case("symbolic_link_to_the_archive_without_the_no_replace_rename", b"\r\n", "symlink",
         refuse_no_replace_rename("ENOSYS"), rs.ARCHIVE_EXISTS),
    Case("no_replace_rename_missing", b"\r\n", "", refuse_no_replace_rename("ENOSYS"), 0),
    Case("no_replace_rename_refused_by_the_file_system", b"\r\n", "",
         refuse_no_replace_rename("EINVAL"), 0),
]


class RenameRecoveryTest(rs.ScratchTest):
    def test_each_case(self):
        for case in CASES:
            with self.subTest(case.name):
                if case.inject and shutil.which("strace") is None:
                    self.skipTest("strace is not installed")
                self.check(case)

    def check(self, case):
        logs = self.scratch.directory(case.name)
        console = os.path.join(logs, rs.LOG)
        archive = os.path.join(logs, rs.archive(self.date, 1))
        state = case.state.replace(b"{date}", self.date.encode())
        rs.write(os.path.join(logs, rs.STATE), state)
        if case.second_name == "symlink":
            rs.write(archive, LOG)
            os.symlink(rs.archive(self.date, 1), console)
        else:
            rs.write(console, LOG)
            if case.second_name == "link":
                os.link(console, archive)
        trace = logs + ".trace"
        prefix = (["strace", "-f", "-qq", "-o", trace, "-e", RENAME_CALLS] + case.inject + ["--"]
                  if case.inject else [])

        outcome = rs.run(self.scratch.binary, logs, prefix)
        files = sorted(os.listdir(logs))
        if case.status == 0:
            self.assertTrue(not rs.expect_success(outcome), outcome.describe())
            self.assertEqual(files, [rs.archive(self.date, 1), rs.STATE])
            self.assertEqual(rs.read(archive), LOG)
            self.assertEqual(os.stat(archive).st_nlink, 1)
            self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 1))
        else:
            self.assertEqual(outcome.report(), (case.status, "00B9"), outcome.describe())
            self.assertEqual(outcome.status, case.status)
            self.assertTrue(os.path.islink(console), "CONSOLE is no longer the link")
            self.assertEqual(rs.read(archive), LOG)
            self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), state)
        if case.inject and not case.second_name:
            # The log was moved by a link and an unlink, as no rename could do it.
            with open(trace) as f:
                calls = f.read()
            # A build without the no-replace rename never calls it: nothing to refuse.
            if not rs.renames_by_link(self.scratch.binary):
                self.assertIn("(INJECTED)", calls)
            self.assertRegex(calls, r'linkat\([^\n]*"CONSOLE"[^\n]*"%s"[^\n]*\)\s+= 0'
                             % rs.archive(self.date, 1))
            self.assertRegex(calls, r'unlinkat\([^\n]*"CONSOLE"[^\n]*\)\s+= 0')


@dataclass
class Swap:
    name: str
    delayed: str  # the call held while the swap is made (strace's -e inject)
    seen: object  # the name whose appearance shows the run is held, given the directory
    status: int


def prepared(logs):
    return any(n.startswith(rs.STATE + ".tmp-") for n in os.listdir(logs))


def moved_aside(archive_name):
    return lambda logs: any(n.startswith(archive_name + ".tmp-") for n in os.listdir(logs))


class CutRenameSwapTest(rs.ScratchTest):
    """A user plants CONSOLE and a hard link to it under today's archive name, as a
    rename by link cut short leaves them, and swaps a new CONSOLE in (the logger's
    fresh log) while root completes that rename: the fresh log is never removed."""

    def test_a_new_log_swapped_in_survives(self):
        if os.geteuid() != 0 or shutil.which("strace") is None:
            self.skipTest("needs root, to be two other users, and strace")
        archive_name = rs.archive(self.date, 1)
        swaps = [
            # Between the look at the archive and the move of CONSOLE aside (the run's
            # second no-replace rename; a plain one where there is none): what is moved
            # is judged, is not the archive, and goes back.
            Swap("before_the_move_aside", ("renameat:delay_enter=3000000:when=1"
                                           if rs.renames_by_link(self.scratch.binary) else
                                           "renameat2:delay_enter=3000000:when=2"),
                 prepared, rs.ARCHIVE_EXISTS),
            # Between the judging of what was moved and its removal: CONSOLE is a new
            # name by then, never removed.
            Swap("before_the_removal", "unlinkat:delay_enter=3000000:when=1",
                 moved_aside(archive_name), 0),
        ]
        for swap in swaps:
            with self.subTest(swap.name):
                self.check(swap, archive_name)

    def check(self, swap, archive_name):
        logs = self.scratch.directory(swap.name, 0, 0, 0o1777)
        console = os.path.join(logs, rs.LOG)
        archive = os.path.join(logs, archive_name)
        rs.write(os.path.join(logs, rs.STATE), b"\r\n")
        planted = b"planted\r\n"
        fresh = b"the logger's new log\r\n"

        def plant():
            rs.write(console, planted, PLANTER, PLANTER)
            os.link(console, archive)
        rs.do_as(PLANTER, PLANTER, plant)

        def swap_in():
            # Only once the run is held in the delayed call, however slow it was to get there.
            if not (rs.wait_for(lambda: swap.seen(logs), 5) and
                    rs.wait_until_held(self.scratch.binary, swap.delayed.split(":")[0], 5)):
                return

            def take_away():
                try:
                    os.rename(console, os.path.join(logs, "planted-away"))
                except FileNotFoundError:
                    pass  # moved aside by the run already
            rs.do_as(PLANTER, PLANTER, take_away)

            def write_new_log():
                fd = os.open(console, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.write(fd, fresh)
                os.close(fd)
            rs.do_as(LOGGER, LOGGER, write_new_log)

        during = threading.Thread(target=swap_in)
        during.start()
        outcome = rs.run(self.scratch.binary, logs,
                         ["strace", "-f", "-qq", "-o", "/dev/null", "-e", RENAME_CALLS,
                          "-e", "inject=" + swap.delayed, "--"], timeout=10)
        during.join()

        self.assertEqual(rs.content(console), fresh, "the new log is gone: " + outcome.describe())
        self.assertEqual(os.lstat(console).st_uid, LOGGER)
        self.assertEqual(rs.read(archive), planted)
        self.assertEqual(outcome.status, swap.status, outcome.describe())
        if swap.status:
            self.assertEqual(outcome.report(), (swap.status, "00B9"))
        names = sorted(n for n in os.listdir(logs) if n not in ("planted-away", rs.STATE))
        self.assertEqual(names, sorted([rs.LOG, archive_name]))


class CutCompletionTest(rs.ScratchTest):
    """A run killed while it completes a cut rename, between its move of CONSOLE aside
    and the removal of that name, leaves the log under its archive name and the name
    aside: the next run finds the rename whole, puts its state in place and goes on."""

    def test_the_next_run_goes_on(self):
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        logs = self.scratch.directory("killed")
        console = os.path.join(logs, rs.LOG)
        archive = os.path.join(logs, rs.archive(self.date, 1))
        rs.write(os.path.join(logs, rs.STATE), b"\r\n")
        rs.write(console, LOG)
        os.link(console, archive)
        killed = rs.run(self.scratch.binary, logs,
                        ["strace", "-f", "-qq", "-o", "/dev/null", "-e", RENAME_CALLS,
                         "-e", "inject=unlinkat:signal=SIGKILL:when=1", "--"])
        self.assertEqual(killed.status, -9, killed.describe())
        self.assertFalse(os.path.exists(console), "the kill did not come after the move aside")

        rs.write(console, b"the next log\r\n")
        outcome = rs.run(self.scratch.binary, logs)
        self.assertTrue(not rs.expect_success(outcome), outcome.describe())
        self.assertEqual(sorted(os.listdir(logs)),
                         [rs.archive(self.date, 1), rs.archive(self.date, 2), rs.STATE])
        self.assertEqual(rs.read(archive), LOG)
        self.assertEqual(os.stat(archive).st_nlink, 1)
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 2))),
                         b"the next log\r\n")
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 2))


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
