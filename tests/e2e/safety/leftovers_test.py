"""Root's clearing of leftover new state files, with real users: only the program's
own pattern beside the state file's own name, only root's own files, and never one
that a live run still holds; whatever else bears such a name survives the run."""

import os
import subprocess
import sys
import threading
import unittest

import run_support as rs

USER = 4242   # makes the state file a link to a file of theirs
OTHER = 4243  # another user of the same directory
LOCK_WAIT = 10.0  # how long a run waits for a held lock before going on without it

OURS = ".tmp-0123456789abcdef"  # the program's own pattern
OLDER = ".tmp-77-3"             # the pattern of earlier builds


def plant(path, uid, data=b"not the program's\r\n"):
    rs.do_as(uid, uid, lambda: rs.write(path, data, uid, uid))


def files(directory):
    """name -> (owner, bytes) of every regular file."""
    found = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not os.path.islink(path):
            found[name] = (os.lstat(path).st_uid, rs.read(path))
    return found


def is_locked(directory):
    return subprocess.run(["flock", "--nonblock", directory, "true"]).returncode != 0


class LeftoversTest(rs.ScratchTest):
    def logs(self, name, mode):
        return self.scratch.directory(name, 0, 0, mode)

    def test_in_a_sticky_directory_a_link_targets_neighbours_are_left_alone(self):
        """A user makes `notes` and links the state file to it (a link the user vouches
        for); names of the program's pattern beside `notes`, and beside the state file,
        of either user, are not root's to remove."""
        logs = self.logs("sticky", 0o1777)
        notes = os.path.join(logs, "notes")
        plant(notes, USER, rs.state_bytes(self.date, 4))
        rs.do_as(USER, USER, lambda: os.symlink("notes", os.path.join(logs, rs.STATE)))
        rs.write(os.path.join(logs, rs.LOG), b"log\n")
        planted = {}
        for uid in (USER, OTHER):
            for base in ("notes", rs.STATE):
                for suffix in (OURS, OLDER):
                    name = "%s%s%d" % (base, suffix[:-1], uid % 10)
                    plant(os.path.join(logs, name), uid)
                    planted[name] = (uid, b"not the program's\r\n")

        outcome = rs.run(self.scratch.binary, logs)
        self.assertTrue(not rs.expect_success(outcome), outcome.describe())
        self.assertEqual(rs.read(notes), rs.state_bytes(self.date, 5))
        self.assertEqual(os.lstat(notes).st_uid, USER)
        left = files(logs)
        self.assertEqual({n: left.get(n) for n in planted}, planted)

    def test_other_users_files_of_the_pattern_survive_and_roots_own_go(self):
        """Beside a plain state file of root's in a directory others can write: the
        others' files survive, root's dead runs' leftovers are removed, and so is
        nothing else of root's that bears another name."""
        logs = self.logs("shared", 0o1777)
        rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 4))
        rs.write(os.path.join(logs, rs.LOG), b"log\n")
        kept = {}
        for uid in (USER, OTHER):
            for suffix in (OURS, OLDER):
                name = rs.STATE + suffix[:-1] + str(uid % 10)
                plant(os.path.join(logs, name), uid)
                kept[name] = (uid, b"not the program's\r\n")
        # Root's, but not of the pattern: not leftovers.
        for name in (rs.STATE + ".tmp-0123456789ABCDEF", rs.STATE + ".tmp-", "notes.tmp-1-1"):
            rs.write(os.path.join(logs, name), b"root's own\r\n")
            kept[name] = (0, b"root's own\r\n")
        dead = [rs.STATE + ".tmp-00000000000000%02x" % n for n in range(3)] + [rs.STATE + ".tmp-1-1"]
        for name in dead:
            rs.write(os.path.join(logs, name), rs.state_bytes(self.date, 99), mode=0o600)

        outcome = rs.run(self.scratch.binary, logs)
        self.assertTrue(not rs.expect_success(outcome), outcome.describe())
        self.assertEqual(rs.read(os.path.join(logs, rs.STATE)), rs.state_bytes(self.date, 5))
        left = files(logs)
        self.assertEqual({n: left.get(n) for n in kept}, kept)
        self.assertEqual([n for n in dead if n in left], [])

    def test_a_live_runs_new_file_survives_the_clean_up_of_the_run_it_waited_for(self):
        """Run A holds the directory's lock past the 10 s that run B waits for it, held
        just before its clean-up, which comes once its state is in place; B goes on
        beside it with the next log, makes its new state file and renames CONSOLE. A's
        clean-up then meets B's new file, write-locked by B: it passes it over, so B puts
        it in place and succeeds."""
        logs = self.logs("live", 0o755)
        state = os.path.join(logs, rs.STATE)
        rs.write(state, rs.state_bytes(self.date, 4))
        rs.write(os.path.join(logs, rs.LOG), b"log\n")
        hold_a = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=getdents64",
                  "-e", "inject=getdents64:delay_enter=%d:when=1" % ((LOCK_WAIT + 4) * 1000000),
                  "--"]
        outcomes = {}
        first = threading.Thread(target=lambda: outcomes.update(
            a=rs.run(self.scratch.binary, logs, hold_a, timeout=LOCK_WAIT + 20)))
        first.start()
        try:
            self.assertTrue(rs.wait_for(lambda: is_locked(logs), 5), "run A never took the lock")
            self.assertTrue(rs.wait_for(lambda: rs.content(state) == rs.state_bytes(self.date, 5),
                                        5), "run A never put its state in place")
            rs.write(os.path.join(logs, rs.LOG), b"next log\n")
            outcomes["b"] = rs.run(self.scratch.binary, logs,
                                   rs.held_after_rename(self.scratch.binary, 8),
                                   timeout=LOCK_WAIT + 20)
        finally:
            first.join()
        a, b = outcomes["a"], outcomes["b"]
        self.assertTrue(not rs.expect_success(b), "run B: " + b.describe())
        self.assertTrue(not rs.expect_success(a), "run A: " + a.describe())
        self.assertEqual(files(logs), {rs.STATE: (0, rs.state_bytes(self.date, 6)),
                                       rs.archive(self.date, 5): (0, b"log\n"),
                                       rs.archive(self.date, 6): (0, b"next log\n")})


if __name__ == "__main__":
    rs.require_root("running as root beside real unprivileged users")
    rs.require_tools("setpriv", "strace", "flock")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
