"""Planted hard links and file size limits, with real users: a run that writes the state
file in place never writes through a second name of it, and stops before the rename
of CONSOLE under any file size limit; root's new state file never gets a set-user-id
bit from a link to a set-user-id file."""

import contextlib
import os
import stat
import subprocess
import sys
import unittest

import run_support as rs

LOGS_GROUP = 4400  # the log directory's group: the runner and the other user
RUNNER = 4402      # writes the state file in place: it is another user's
OTHER = 4403       # in the log directory's group only
OWNER = 4404       # the state file's owner, and the owner of the victim's file
VICTIM_GROUP = 4410  # the victim's file's group, which the runner is in and the other not

DISK_FULL = 61


def as_runner():
    return rs.as_user(RUNNER, RUNNER, [LOGS_GROUP, VICTIM_GROUP])


@contextlib.contextmanager
def unprotected_hardlinks():
    """fs.protected_hardlinks=0 for the test's length, put back as it was however it ends."""
    path = "/proc/sys/fs/protected_hardlinks"
    with open(path) as f:
        saved = f.read().strip()
    with open(path, "w") as f:
        f.write("0")
    try:
        yield
    finally:
        with open(path, "w") as f:
            f.write(saved)


def names_holding(directory, data):
    return sorted(n for n in os.listdir(directory)
                  if os.path.isfile(os.path.join(directory, n))
                  and rs.read(os.path.join(directory, n)) == data)


class InPlaceTest(rs.ScratchTest):
    def logs(self, name, mode=0o2775):
        """A log directory of the group's, its state file the owner's and writable by the
        group (so that the runner writes it in place), and a log of the runner's."""
        logs = self.scratch.directory(name, 0, LOGS_GROUP, mode)
        rs.write(os.path.join(logs, rs.LOG), b"log of %s\n" % name.encode(), RUNNER, RUNNER)
        return logs

    def test_a_second_name_planted_by_another_user_is_refused_before_the_rename(self):
        private = self.scratch.directory("private")
        victim = os.path.join(private, "secret")
        data = b"the victim's own lines\r\nDATE=00-01-01\r\nNUM=001\r\n"
        rs.write(victim, data, OWNER, VICTIM_GROUP, 0o660)  # the other user cannot read it
        for mode in (0o2775, 0o1777):
            with self.subTest(directory="%o" % mode):
                logs = self.logs("linked-%o" % mode, mode)
                before = rs.tree_state(private)
                with unprotected_hardlinks():
                    rs.do_as(OTHER, OTHER, lambda: os.link(victim, os.path.join(logs, rs.STATE)),
                             [LOGS_GROUP])
                outcome = rs.run(self.scratch.binary, logs, as_runner())
                self.assertEqual(rs.expect_failure(outcome, rs.ACCESS_DENIED, rs.WRITE_STEP), [])
                self.assertEqual(rs.tree_changes(before, rs.tree_state(private)), [])
                self.assertEqual(rs.read(os.path.join(logs, rs.LOG)),
                                 b"log of linked-%o\n" % mode)
                self.assertEqual(sorted(os.listdir(logs)), [rs.LOG, rs.STATE])

    def test_under_any_file_size_limit_the_run_ends_before_the_rename_or_completes(self):
        shapes = {"as written": b"",
                  "with a longer head": b"; set up by hand, longer than the new state\r\n"}
        for shape, head in shapes.items():
            for limit in list(range(1, 31)) + [50, 51]:
                with self.subTest(shape=shape, limit=limit):
                    logs = self.logs("limit-%d-%s" % (limit, shape.replace(" ", "-")))
                    state = os.path.join(logs, rs.STATE)
                    old = head + rs.state_bytes(self.date, 4)
                    rs.write(state, old, OWNER, LOGS_GROUP, 0o664)
                    log = rs.read(os.path.join(logs, rs.LOG))
                    limited = ["prlimit", "--fsize=%d" % limit, "--"] + as_runner()

                    outcome = rs.run(self.scratch.binary, logs, limited)
                    if not head:
                        # The new state behind the old, with its mark and line end.
                        self.assertEqual(outcome.status == 0, limit >= 2 * len(old) + 3,
                                         outcome.describe())
                    if outcome.status == 0:
                        self.assertEqual(rs.expect_success(outcome), [])
                        self.assertEqual(rs.read(state), rs.state_bytes(self.date, 5))
                    else:
                        self.assertEqual(rs.expect_failure(outcome, DISK_FULL, rs.WRITE_STEP), [])
                        self.assertEqual(rs.read(state), old)
                        self.assertEqual(names_holding(logs, log), [rs.LOG])
                        # The next run, without the limit, does what this one could not.
                        self.assertEqual(rs.expect_success(rs.run(self.scratch.binary, logs,
                                                                  as_runner())), [])
                        self.assertEqual(rs.read(state), rs.state_bytes(self.date, 5))
                    self.assertEqual(names_holding(logs, log), [rs.archive(self.date, 5)])
                    self.assertEqual(rs.leftovers(logs), [])
                    info = os.stat(state)
                    self.assertEqual((info.st_uid, info.st_gid), (OWNER, LOGS_GROUP))


class SetUserIdTest(rs.ScratchTest):
    def test_a_link_to_a_set_user_id_file_gives_roots_new_state_file_no_such_bit(self):
        programs = self.scratch.directory("programs")
        # A set-user-id program of root's (a copy of one), and one whose bytes the run
        # reads as a state file, so that it surely writes a new one.
        copied = os.path.join(programs, "true")
        subprocess.run(["cp", "/bin/true", copied], check=True)
        readable = os.path.join(programs, "stateful")
        rs.write(readable, rs.state_bytes(self.date, 7), 0, 0, 0o755)
        for target in (copied, readable):
            os.chown(target, 0, 0)
            os.chmod(target, 0o4755)
            # File capabilities hand on privileges as the bit does.
            subprocess.run(["setcap", "cap_net_raw+ep", target], check=True)
        for target in (copied, readable):
            with self.subTest(target=os.path.basename(target)):
                logs = self.scratch.directory("setuid-" + os.path.basename(target), 0, 0, 0o1777)
                rs.write(os.path.join(logs, rs.LOG), b"log\n", OTHER, OTHER)
                before = rs.tree_state(programs)
                with unprotected_hardlinks():
                    rs.do_as(OTHER, OTHER, lambda t=target: os.link(t, os.path.join(logs,
                                                                                    rs.STATE)))
                outcome = rs.run(self.scratch.binary, logs)
                for name in os.listdir(logs):
                    info = os.lstat(os.path.join(logs, name))
                    self.assertFalse(info.st_uid == 0 and info.st_mode & stat.S_ISUID,
                                     "%s: mode %o, %s" % (name, info.st_mode, outcome.describe()))
                    self.assertNotIn("security.capability",
                                     os.listxattr(os.path.join(logs, name), follow_symlinks=False),
                                     name)
                self.assertEqual(rs.tree_changes(before, rs.tree_state(programs)), [])
                if target == readable:
                    self.assertEqual(rs.expect_success(outcome), [])
                    state = os.path.join(logs, rs.STATE)
                    self.assertEqual(rs.read(state), rs.state_bytes(self.date, 8))
                    self.assertEqual(stat.S_IMODE(os.stat(state).st_mode), 0o755)


if __name__ == "__main__":
    rs.require_root("running as several real users")
    rs.require_tools("setpriv", "prlimit", "setcap")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
