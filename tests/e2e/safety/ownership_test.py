"""Whose state file it is, with real users: a run by someone else than the file's owner
must leave it the owner's (owner, group and mode), so the owner's next run works; a
run that cannot make a new file beside the state file writes it in place; and root
always replaces it whole, never writing into a file it did not make."""

import os
import re
import stat
import sys
import tempfile
import unittest

import run_support as rs

OWNER = 4301   # user A, who set the directory up
GROUP = 4300   # group G, shared by A and B
MEMBER = 4302  # user B, in G

STATE_WITH_TAIL = b"; set up by A\r\n"  # makes the old file longer than the new one


def as_owner():
    return rs.as_user(OWNER, GROUP, [GROUP])


def as_member():
    return rs.as_user(MEMBER, MEMBER, [GROUP])


_FD_CALL = re.compile(r"^\d+\s+(?P<name>\w+)\((?P<fd>\d+)<(?P<path>[^>]*)>(?P<rest>.*)\)"
                      r"\s+=\s+(?P<result>-?\d+)")
_OPEN = re.compile(r'^\d+\s+openat\(.*"(?P<name>[^"]*)", (?P<flags>[A-Z_|]+)')
# CONSOLE's own rename, not the one that gives a log left aside its name back.
_LOG_RENAME = re.compile(r'^\d+\s+(renameat2|linkat)\([^,]*, "%s"' % rs.LOG)
_COUNT_AND_OFFSET = re.compile(r", (\d+), (\d+)$")


def in_place_problems(trace_text, state_path, old_length):
    """Problems unless the state file was written in place in the order that leaves it
    the old state or the new one at every byte, and never emptied first: the new state
    behind the old data's end (after an end-of-file mark and a line end), flushed, all
    before CONSOLE's rename; then that mark made a NUL in a write of one byte, flushed;
    then the new state over the start, flushed, and the file cut to 24 bytes, flushed."""
    problems = []
    steps = []
    for line in trace_text.splitlines():
        opened = _OPEN.match(line)
        if opened and opened["name"].endswith(rs.STATE) and "O_TRUNC" in opened["flags"]:
            problems.append("the state file was opened with O_TRUNC: " + line)
        if _LOG_RENAME.match(line):
            steps.append(("rename of CONSOLE",))
        call = _FD_CALL.match(line)
        if not call or call["path"] != state_path:
            continue
        if call["name"].startswith("pwrite"):
            count, offset = _COUNT_AND_OFFSET.search(call["rest"]).groups()
            steps.append(("write", int(count), int(offset)))
        elif call["name"] == "write":
            steps.append(("write at the file position",))
        elif call["name"] == "ftruncate":
            steps.append(("cut", int(call["rest"].strip(", "))))
        elif call["name"] in ("fsync", "fdatasync"):
            steps.append(("flush",))
    expected = [("write", 3 + 24, old_length), ("flush",), ("rename of CONSOLE",),
                ("write", 1, old_length), ("flush",), ("write", 24, 0), ("flush",),
                ("cut", 24), ("flush",)]
    if steps != expected:
        problems.append("the steps were %s" % steps)
    return problems


class OwnershipTest(rs.ScratchTest):
    def assertOwned(self, path, uid, gid, mode):
        info = os.lstat(path)
        self.assertEqual((info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)), (uid, gid, mode),
                         "owner, group and mode of %s" % path)

    def assertGoodRun(self, outcome):
        self.assertTrue(not rs.expect_success(outcome), outcome.describe())

    def test_a_group_members_run_leaves_the_state_file_its_owners(self):
        for mode in (0o2775, 0o775):
            with self.subTest(directory_mode="%o" % mode):
                logs = self.scratch.directory("logs-%o" % mode, OWNER, GROUP, mode)
                state = os.path.join(logs, rs.STATE)
                old = STATE_WITH_TAIL + rs.state_bytes(self.date, 4)
                rs.write(state, old, OWNER, GROUP, 0o664)
                rs.write(os.path.join(logs, rs.LOG), b"first log\n", OWNER, GROUP, 0o664)
                inode = os.stat(state).st_ino
                # Each user's leftover of a killed run: a run clears its own user's alone,
                # also where it writes the state file in place.
                owners = rs.STATE + ".tmp-00000000000000a1"
                members = rs.STATE + ".tmp-00000000000000b2"
                rs.write(os.path.join(logs, owners), b"A's\r\n", OWNER, GROUP, 0o600)
                rs.write(os.path.join(logs, members), b"B's\r\n", MEMBER, MEMBER, 0o600)
                trace = tempfile.NamedTemporaryFile(dir=self.scratch.base, suffix=".trace")
                traced = ["strace", "-f", "-qq", "-y", "-o", trace.name, "-e",
                          "trace=openat,write,pwrite64,pwritev,pwritev2,ftruncate,fsync,fdatasync,"
                          "renameat2,linkat",
                          "--"]

                self.assertGoodRun(rs.run(self.scratch.binary, logs, traced + as_member()))
                self.assertEqual(rs.read(state), rs.state_bytes(self.date, 5))
                self.assertOwned(state, OWNER, GROUP, 0o664)
                self.assertEqual(os.stat(state).st_ino, inode, "the state file was replaced")
                self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 5))),
                                 b"first log\n")
                self.assertEqual(rs.leftovers(logs), [owners])
                with open(trace.name, errors="replace") as f:
                    self.assertEqual(in_place_problems(f.read(), state, len(old)), [])

                # The owner carries on as before.
                rs.write(os.path.join(logs, rs.LOG), b"second log\n", OWNER, GROUP, 0o664)
                self.assertGoodRun(rs.run(self.scratch.binary, logs, as_owner()))
                self.assertEqual(rs.read(state), rs.state_bytes(self.date, 6))
                self.assertOwned(state, OWNER, GROUP, 0o664)
                self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 6))),
                                 b"second log\n")
                self.assertEqual(rs.leftovers(logs), [])

    def test_a_state_file_linked_into_a_directory_the_run_cannot_write_is_written_in_place(self):
        fixed = self.scratch.directory("fixed")  # root's, not writable by the runner
        target = os.path.join(fixed, "state.ini")
        rs.write(target, rs.state_bytes(self.date, 4), MEMBER, MEMBER, 0o644)
        inode = os.stat(target).st_ino
        logs = self.scratch.directory("linked", MEMBER, MEMBER, 0o755)
        link = os.path.join(logs, rs.STATE)
        os.symlink(target, link)
        os.lchown(link, MEMBER, MEMBER)
        rs.write(os.path.join(logs, rs.LOG), b"log\n", MEMBER, MEMBER)

        self.assertGoodRun(rs.run(self.scratch.binary, logs, rs.as_user(MEMBER, MEMBER)))
        self.assertEqual(rs.read(target), rs.state_bytes(self.date, 5))
        self.assertOwned(target, MEMBER, MEMBER, 0o644)
        self.assertEqual(os.stat(target).st_ino, inode)
        self.assertEqual(os.listdir(fixed), ["state.ini"])
        self.assertEqual(os.readlink(link), target, "the link is no longer the same link")
        self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 5))), b"log\n")

    def test_root_replaces_the_state_file_whole_and_keeps_its_owner(self):
        for uid, gid, mode in ((0, 0, 0o644), (OWNER, GROUP, 0o664), (OWNER, GROUP, 0o600)):
            with self.subTest(owner=uid, group=gid, mode="%o" % mode):
                logs = self.scratch.directory("root-%d-%o" % (uid, mode))
                state = os.path.join(logs, rs.STATE)
                rs.write(state, STATE_WITH_TAIL + rs.state_bytes(self.date, 4), uid, gid, mode)
                rs.write(os.path.join(logs, rs.LOG), b"log\n")
                inode = os.stat(state).st_ino

                self.assertGoodRun(rs.run(self.scratch.binary, logs))
                self.assertEqual(rs.read(state), rs.state_bytes(self.date, 5))
                self.assertOwned(state, uid, gid, mode)
                self.assertNotEqual(os.stat(state).st_ino, inode, "root wrote in place")
                self.assertEqual(rs.leftovers(logs), [])


if __name__ == "__main__":
    rs.require_root("running as several real users")
    rs.require_tools("setpriv", "strace")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
