"""What the state file keeps, and what stops a run before the log is renamed, with real
users, a loop-mounted ext4 image, bind mounts, file flags and a user namespace: the
new state file has the old one's owner, group, mode, ACL and other attributes whatever
the umask and the mount's options; a state file that no rename can replace, or that
root in a user namespace cannot give back to its owner, stops the run before CONSOLE is
renamed, and the next run succeeds once the cause is gone."""

import os
import shutil
import stat
import subprocess
import sys
import unittest
from dataclasses import dataclass, field

import run_support as rs

OWNER = 4301   # user A, whose files these are
GROUP = 4300   # group G, A's and B's
MEMBER = 4302  # user B, given access by an ACL

PERMISSION_DENIED = 70  # what a rename over a mount point gives


def as_owner():
    return rs.as_user(OWNER, OWNER, [GROUP])


def umask(mask):
    return ["sh", "-c", 'umask %04o && exec "$0"' % mask]


IN_USER_NAMESPACE = ["unshare", "--user", "--map-root-user", "--"]


def attributes(path):
    return {name: os.getxattr(path, name, follow_symlinks=False)
            for name in os.listxattr(path, follow_symlinks=False)}


def keeps(path):
    """What a replaced state file must have as the old one had it."""
    info = os.lstat(path)
    return {"owner": info.st_uid, "group": info.st_gid, "mode": "%04o" % stat.S_IMODE(info.st_mode),
            "attributes": attributes(path)}


def mount_ext4(image, point, options):
    with open(image, "wb") as f:
        f.truncate(16 * 1024 * 1024)
    subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True, capture_output=True)
    os.mkdir(point)
    subprocess.run(["mount", "-o", "loop," + options, image, point], check=True,
                   capture_output=True)


def uses_linux_own_calls(binary):
    """Whether `binary` asks the kernel for a file's mount and flags (statx), as the
    build on Linux's own calls does: a build on POSIX calls alone sees neither a bind
    mount within one file system nor the flags of a directory, and copies no extended
    attributes."""
    probe = rs.Scratch(binary)
    try:
        logs = probe.directory("probe")
        rs.write(os.path.join(logs, rs.STATE), b"\r\n")
        rs.write(os.path.join(logs, rs.LOG), b"log\n")
        trace = os.path.join(probe.base, "trace")
        outcome = rs.run(probe.binary, logs, ["strace", "-f", "-qq", "-o", trace,
                                              "-e", "trace=statx", "--"])
        if rs.expect_success(outcome):
            raise RuntimeError("the probe run failed: " + outcome.describe())
        with open(trace) as f:
            return "STATX_MNT_ID" in f.read()
    finally:
        probe.remove()


def user_namespaces_work():
    return subprocess.run(IN_USER_NAMESPACE + ["true"], capture_output=True).returncode == 0


@dataclass
class Kept:
    """A state file whose owner, group, mode and attributes a run must keep."""
    name: str
    owner: tuple        # of the state file: uid, gid, mode
    directory: tuple = (0, 0, 0o755)
    set_up: object = None   # called with the state file's path
    prefix: list = field(default_factory=list)
    by_owner: bool = False  # run by the state file's owner rather than root
    mount: str = "ext4"     # which image the directory is on
    needs_linux_calls: bool = False


def give_member_access(path):
    subprocess.run(["setfacl", "-m", "u:%d:rw" % MEMBER, path], check=True)


def mark(path):
    os.setxattr(path, "user.origin", b"set up by A", follow_symlinks=False)


KEPT = [
    Kept("umask 0222", (0, 0, 0o600), prefix=umask(0o222)),
    Kept("umask 0277", (OWNER, GROUP, 0o664), prefix=umask(0o277)),
    Kept("umask 0277, run by the owner", (OWNER, GROUP, 0o664), (OWNER, GROUP, 0o775),
         prefix=umask(0o277), by_owner=True),
    Kept("set-group-id bit", (OWNER, GROUP, 0o2664), (OWNER, GROUP, 0o2775)),
    Kept("set-group-id bit, run by the owner", (OWNER, GROUP, 0o2664), (OWNER, GROUP, 0o2775),
         by_owner=True),
    Kept("ACL", (OWNER, GROUP, 0o640), set_up=give_member_access, needs_linux_calls=True),
    Kept("ACL, run by the owner", (OWNER, GROUP, 0o640), (OWNER, GROUP, 0o775),
         set_up=give_member_access, by_owner=True, needs_linux_calls=True),
    Kept("user attribute", (0, 0, 0o644), set_up=mark, needs_linux_calls=True),
    # New files take the directory's group on a grpid mount, as in a set-group-id one.
    Kept("grpid mount", (0, 0, 0o660), (0, GROUP, 0o775), mount="ext4 grpid"),
]


@dataclass
class Refused:
    """A cause that must stop the run before the rename, and how to remove it."""
    name: str
    number: int
    cause: object   # called with (test, log directory); returns what removes the cause
    prefix: list = field(default_factory=list)
    step: str = rs.WRITE_STEP
    owner: tuple = (0, 0, 0o644)   # of the state file
    needs_linux_calls: bool = False  # seen only by a build that asks for mounts and flags
    needs_namespace: bool = False


def bind_from_same_file_system(test, logs):
    return test.bind(os.path.join(test.mounts["ext4"], "bound.ini"), logs)


def bind_from_another_file_system(test, logs):
    return test.bind(os.path.join(test.scratch.base, "bound.ini"), logs)


def flag(flag_name, which):
    def cause(_test, logs):
        path = os.path.join(logs, rs.STATE) if which == "file" else logs
        subprocess.run(["chattr", "+" + flag_name, path], check=True)
        return lambda: subprocess.run(["chattr", "-" + flag_name, path], check=True)
    return cause


def owned_by_root_again(_test, logs):
    return lambda: os.chown(os.path.join(logs, rs.STATE), 0, 0)


def link_of_one_unmapped_user_to_anothers_file(_test, logs):
    """B's link to A's file: both show as the overflow id in the namespace, which
    vouches for no one."""
    state = os.path.join(logs, rs.STATE)
    target = os.path.join(logs, "real.ini")
    os.rename(state, target)
    os.symlink("real.ini", state)
    os.lchown(state, MEMBER, MEMBER)

    def undo():
        os.lchown(state, 0, 0)
        os.chown(target, 0, 0)
    return undo


REFUSED = [
    Refused("a bind mount from the same file system", PERMISSION_DENIED,
            bind_from_same_file_system, needs_linux_calls=True),
    Refused("a bind mount from another file system", PERMISSION_DENIED,
            bind_from_another_file_system),
    Refused("append-only", rs.ACCESS_DENIED, flag("a", "file")),
    Refused("immutable", rs.ACCESS_DENIED, flag("i", "file")),
    Refused("an append-only directory", rs.ACCESS_DENIED, flag("a", "directory"),
            needs_linux_calls=True),
    # Root in the namespace may not open the file for writing at all.
    Refused("an unmapped owner", rs.ACCESS_DENIED, owned_by_root_again, IN_USER_NAMESPACE,
            owner=(OWNER, OWNER, 0o644), needs_namespace=True),
    # It may write it, but cannot give the new file that owner.
    Refused("an unmapped owner, writable by all", rs.ACCESS_DENIED, owned_by_root_again,
            IN_USER_NAMESPACE, owner=(OWNER, OWNER, 0o666), needs_namespace=True),
    Refused("a link of one unmapped user to another's file", rs.ACCESS_DENIED,
            link_of_one_unmapped_user_to_anothers_file, IN_USER_NAMESPACE, rs.READ_STEP,
            owner=(OWNER, OWNER, 0o666), needs_namespace=True),
]


class AttributesTest(rs.ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.linux_calls = uses_linux_own_calls(rs.binary_from_environment())
        cls.namespaces = user_namespaces_work()

    def setUp(self):
        super().setUp()
        self.unmount = []  # innermost last
        self.mounts = {}
        for name, options in (("ext4", "acl,user_xattr"), ("ext4 grpid", "acl,user_xattr,grpid")):
            point = os.path.join(self.scratch.base, name.replace(" ", "-"))
            try:
                mount_ext4(point + ".img", point, options)
            except (OSError, subprocess.CalledProcessError) as failure:
                self.skipTest("an ext4 image cannot be mounted here: %s" % failure)
            self.unmount.append(point)
            self.mounts[name] = point

    def tearDown(self):
        for point in reversed(self.unmount):
            subprocess.run(["umount", point], check=False, capture_output=True)
        super().tearDown()

    def bind(self, source, logs):
        """Binds a copy of the state file over it; returns what unbinds it."""
        state = os.path.join(logs, rs.STATE)
        shutil.copy2(state, source)
        subprocess.run(["mount", "--bind", source, state], check=True, capture_output=True)
        self.unmount.append(state)

        def undo():
            subprocess.run(["umount", state], check=True)
            self.unmount.remove(state)
        return undo

    def log_directory(self, mount, label, owner, directory, log_owner=(0, 0)):
        uid, gid, mode = directory
        logs = os.path.join(self.mounts[mount], label.replace(" ", "-").replace(",", ""))
        os.mkdir(logs)
        os.chown(logs, uid, gid)
        os.chmod(logs, mode)
        rs.write(os.path.join(logs, rs.STATE), rs.state_bytes(self.date, 4), *owner)
        rs.write(os.path.join(logs, rs.LOG), b"first log\n", *log_owner, 0o644)
        return logs

    def skipped(self, case, notes):
        if case.needs_linux_calls and not self.linux_calls:
            notes.append("%s: not seen by this build" % case.name)
        elif getattr(case, "needs_namespace", False) and not self.namespaces:
            notes.append("%s: no user namespaces here" % case.name)
        else:
            return False
        return True

    def test_the_new_state_file_keeps_what_the_old_one_had(self):
        notes = []
        for case in KEPT:
            if self.skipped(case, notes):
                continue
            with self.subTest(case.name):
                logs = self.log_directory(case.mount, case.name, case.owner, case.directory,
                                          case.owner[:2])
                state = os.path.join(logs, rs.STATE)
                if case.set_up:
                    case.set_up(state)
                kept = keeps(state)
                prefix = (as_owner() if case.by_owner else []) + case.prefix
                for number, log in ((5, b"first log\n"), (6, b"second log\n")):
                    inode = os.stat(state).st_ino
                    outcome = rs.run(self.scratch.binary, logs, prefix)
                    self.assertEqual(rs.expect_success(outcome), [])
                    self.assertEqual(rs.read(state), rs.state_bytes(self.date, number))
                    self.assertEqual(keeps(state), kept)
                    self.assertNotEqual(os.stat(state).st_ino, inode, "written in place")
                    self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, number))),
                                     log)
                    self.assertEqual(rs.leftovers(logs), [])
                    rs.write(os.path.join(logs, rs.LOG), b"second log\n", *case.owner[:2], 0o644)
                if case.set_up is give_member_access:
                    rs.do_as(MEMBER, MEMBER, lambda: open(state, "r+b").close())
        for note in notes:
            print("skipped " + note, file=sys.stderr)

    def test_what_no_rename_can_replace_stops_the_run_before_the_log_is_renamed(self):
        notes = []
        for case in REFUSED:
            if self.skipped(case, notes):
                continue
            with self.subTest(case.name):
                logs = self.log_directory("ext4", case.name, case.owner, (0, 0, 0o755))
                state = os.path.join(logs, rs.STATE)
                undo = case.cause(self, logs)
                try:
                    before = rs.tree_state(logs)
                    outcome = rs.run(self.scratch.binary, logs, case.prefix)
                    self.assertEqual(rs.expect_failure(outcome, case.number, case.step), [])
                    self.assertEqual(rs.tree_changes(before, rs.tree_state(logs)), [])
                finally:
                    undo()
                outcome = rs.run(self.scratch.binary, logs, case.prefix)
                self.assertEqual(rs.expect_success(outcome), [], "once the cause is gone")
                self.assertEqual(rs.read(state), rs.state_bytes(self.date, 5))
                self.assertEqual(rs.read(os.path.join(logs, rs.archive(self.date, 5))),
                                 b"first log\n")
                self.assertEqual(rs.leftovers(logs), [])
        for note in notes:
            print("skipped " + note, file=sys.stderr)


if __name__ == "__main__":
    rs.require_root("mounting file systems and running as several real users")
    rs.require_tools("setpriv", "strace", "mkfs.ext4", "chattr", "setfacl", "unshare")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
