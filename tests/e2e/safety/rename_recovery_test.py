"""The rename of CONSOLE where the no-replace rename is missing or refused, and after
a fallback rename that was cut short between its link and its unlink: the log ends
under its archive name alone, and a directory is never wedged by two names of one log."""

import os
import shutil
import sys
import unittest
from dataclasses import dataclass

import run_support as rs

RENAME_CALLS = "trace=rename,renameat,renameat2,link,linkat,unlink,unlinkat"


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


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
