"""A root run in a log directory that an unprivileged user can write, and that is not
sticky (so the kernel's protected_symlinks does not step in): whatever that user plants
there, the run must not write or create a file outside the directory, must not hang,
and must end with the number the plant calls for; and once the plant is gone, the
directory works again."""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

import run_support as rs

USER = 4242  # the hostile user, and its own group
LOCK_WAIT = 10.0  # how long a run waits for a held lock before going on without it


@dataclass
class Setting:
    """One case's files: `logs` is the directory the user can write; everything else
    under `top` is out of the run's business and must not change."""
    top: str
    logs: str
    secret: str   # a root-only file outside, holding a valid state so a write shows
    missing: str  # a name outside that must stay missing
    log: bytes
    date: str
    binary: str
    holders: list = field(default_factory=list)  # processes the case must stop

    def path(self, name):
        return os.path.join(self.logs, name)


def setting(scratch, name):
    top = scratch.directory(name)
    logs = os.path.join(top, "logs")
    os.mkdir(logs)
    os.chown(logs, 0, USER)
    os.chmod(logs, 0o775)
    outside = os.path.join(top, "outside")
    os.mkdir(outside, 0o755)
    date = rs.today()
    secret = os.path.join(outside, "secret")
    rs.write(secret, rs.state_bytes(date, 41), mode=0o600)
    log = b"log of case %s\r\n" % name.encode()
    rs.write(os.path.join(logs, rs.LOG), log)
    return Setting(top, logs, secret, os.path.join(outside, "missing"), log, date,
                   scratch.binary)


def as_user(action):
    rs.do_as(USER, USER, action)


def user_symlink(target):
    return lambda s: as_user(lambda: os.symlink(target(s), s.path(rs.STATE)))


def plain_state(s):
    rs.write(s.path(rs.STATE), rs.state_bytes(s.date, 4))


def user_socket(s):
    def bind():
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.bind(s.path(rs.STATE))
    as_user(bind)


def user_holds_lock(s):
    plain_state(s)
    holder = subprocess.Popen(rs.as_user(USER, USER) + ["flock", s.logs, "sleep", "60"],
                              start_new_session=True)
    s.holders.append(holder)
    if not rs.wait_for(lambda: subprocess.run(["flock", "-n", s.logs, "true"]).returncode != 0,
                       5):
        raise RuntimeError("the user's flock never took the lock")


def user_plants_leftovers(s):
    plain_state(s)

    def plant():
        for n in range(100):
            with open(s.path("%s.tmp-1-%d" % (rs.STATE, n)), "wb") as f:
                f.write(rs.state_bytes(s.date, 99))
    as_user(plant)


def users_files_kept(check):
    """The user's files of the program's own pattern are the user's: never removed."""
    def judged(s, outcome):
        problems = check(s, outcome)
        kept = [n for n in rs.leftovers(s.logs) if os.lstat(s.path(n)).st_uid == USER]
        if len(kept) != 100:
            problems.append("%d of the user's 100 files are left" % len(kept))
        return problems
    return judged


# Each run is process 1 of a PID namespace of its own, as in a container. The
# program reads nothing of /proc, so no new /proc is mounted (which needs a root that
# is a mount point, as a chroot's is not).
IN_PID_NAMESPACE = ["unshare", "--pid", "--fork", "--kill-child"]


def killed_runs_leave_leftovers(s):
    """100 runs in a PID namespace, each killed as it flushes its new state file."""
    plain_state(s)
    kill = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync,fdatasync",
            "-e", "inject=fsync,fdatasync:signal=SIGKILL:when=1", "--"]
    for _ in range(100):
        rs.write(s.path(rs.LOG), s.log)
        if os.path.exists(s.path(rs.archive(s.date, 5))):
            os.remove(s.path(rs.archive(s.date, 5)))
        rs.run(s.binary, s.logs, kill + IN_PID_NAMESPACE, timeout=10)
    rs.write(s.path(rs.LOG), s.log)
    if os.path.exists(s.path(rs.archive(s.date, 5))):
        os.remove(s.path(rs.archive(s.date, 5)))


def leftover_named(make):
    def plant(s):
        plain_state(s)
        as_user(lambda: make(s, s.path(rs.STATE + ".tmp-1-0")))
    return plant


def swap_after_rename(target):
    """While the run is held just after its rename of CONSOLE, the user puts a link
    in place of the state file."""
    def swap(s):
        if not rs.wait_for(lambda: os.path.exists(s.path(rs.archive(s.date, 5))), 4):
            return
        def put_link():
            staged = s.path("staged-link")
            os.symlink(target(s), staged)
            os.rename(staged, s.path(rs.STATE))
        as_user(put_link)
    return swap


def held_after_rename(binary):
    """Holds the run for a moment right after the rename of CONSOLE."""
    return rs.held_after_rename(binary, 1.5)


def refused_at_read(s, outcome):
    """Refused before anything changed: CONSOLE still in place, no archive."""
    problems = rs.expect_failure(outcome, rs.ACCESS_DENIED, rs.READ_STEP)
    archives = [n for n in os.listdir(s.logs) if n.startswith(s.date + ".")]
    if rs.content(s.path(rs.LOG)) != s.log or archives:
        problems.append("CONSOLE did not stay where it was: %s" % sorted(os.listdir(s.logs)))
    return problems


def link_replaced_whole(s, outcome):
    """The state file was judged and made ready before the rename: a link put in its
    place afterwards is itself replaced by the new state file, never followed."""
    problems = good_run(5)(s, outcome)
    if os.path.islink(s.path(rs.STATE)):
        problems.append("the planted link is still there")
    if rs.content(s.secret) != rs.state_bytes(s.date, 41):
        problems.append("the link's target was written")
    if os.path.exists(s.missing):
        problems.append("the dangling link's target was made")
    return problems


def good_run(number):
    def check(s, outcome):
        problems = rs.expect_success(outcome)
        if not problems:
            if rs.content(s.path(rs.archive(s.date, number))) != s.log:
                problems.append("the log is not in %s" % rs.archive(s.date, number))
            if rs.content(s.path(rs.STATE)) != rs.state_bytes(s.date, number):
                problems.append("the state file holds %r" % rs.content(s.path(rs.STATE)))
        return problems
    return check


def replaced_hard_link(s, outcome):
    problems = good_run(42)(s, outcome)
    if os.stat(s.path(rs.STATE)).st_ino == os.stat(s.secret).st_ino:
        problems.append("the state file is still the outside file's hard link")
    return problems


def waited_out_the_lock(s, outcome):
    problems = good_run(5)(s, outcome)
    if outcome.elapsed < LOCK_WAIT - 1.5:
        problems.append("ended after %.1f s: it never waited for the held lock" % outcome.elapsed)
    return problems


def no_leftovers(check):
    def judged(s, outcome):
        problems = check(s, outcome)
        left = rs.leftovers(s.logs)
        if left:
            problems.append("%d leftovers remain, e.g. %s" % (len(left), left[0]))
        return problems
    return judged


@dataclass
class Case:
    name: str
    plant: object             # makes the plant, given the setting
    check: object             # problems with the run's outcome, given the setting
    prefix: object = field(default_factory=list)  # a list, or one made for the binary
    during: object = None     # done while the run is under way
    timeout: float = 5.0      # a run that has not ended by then hangs
    stderr_noise: bool = False  # unshare writes to standard error when a child is killed


CASES = [
    Case("link_to_root_only_file", user_symlink(lambda s: s.secret), refused_at_read),
    Case("dangling_link", user_symlink(lambda s: s.missing), refused_at_read),
    Case("link_into_a_missing_directory",
         user_symlink(lambda s: os.path.join(s.missing, rs.STATE)), refused_at_read),
    Case("link_to_itself", user_symlink(lambda s: rs.STATE), refused_at_read),
    Case("link_to_dev_zero", user_symlink(lambda s: "/dev/zero"), refused_at_read),
    Case("fifo", lambda s: as_user(lambda: os.mkfifo(s.path(rs.STATE))), refused_at_read),
    Case("socket", user_socket, refused_at_read),
    Case("directory", lambda s: as_user(lambda: os.mkdir(s.path(rs.STATE))), refused_at_read),
    Case("hard_link_to_root_only_file", lambda s: os.link(s.secret, s.path(rs.STATE)),
         replaced_hard_link),
    Case("link_to_root_only_file_swapped_in_after_the_rename", plain_state, link_replaced_whole,
         held_after_rename, swap_after_rename(lambda s: s.secret)),
    Case("dangling_link_swapped_in_after_the_rename", plain_state, link_replaced_whole,
         held_after_rename, swap_after_rename(lambda s: s.missing)),
    Case("lock_held_by_the_user", user_holds_lock, waited_out_the_lock,
         timeout=LOCK_WAIT + 15),
    Case("leftovers_of_process_1_planted_by_the_user", user_plants_leftovers,
         users_files_kept(good_run(5)), IN_PID_NAMESPACE),
    Case("leftovers_of_100_killed_runs_as_process_1", killed_runs_leave_leftovers,
         no_leftovers(good_run(5)), IN_PID_NAMESPACE, timeout=10, stderr_noise=True),
    Case("leftover_name_linked_to_root_only_file",
         leftover_named(lambda s, p: os.symlink(s.secret, p)), good_run(5)),
    Case("leftover_name_on_a_fifo", leftover_named(lambda s, p: os.mkfifo(p)), good_run(5)),
    Case("leftover_name_on_a_directory", leftover_named(lambda s, p: os.mkdir(p)), good_run(5)),
]


def clear_plant(s):
    for holder in s.holders:
        os.killpg(holder.pid, 9)
        holder.wait()
    for name in os.listdir(s.logs):
        path = s.path(name)
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        else:
            os.remove(path)
    rs.write(s.path(rs.STATE), b"\r\n")
    rs.write(s.path(rs.LOG), s.log)


def try_case(scratch, case):
    """The problems of one case, in a directory of its own."""
    s = setting(scratch, case.name)
    problems = []
    try:
        problems += run_case(s, case)
    except Exception as failure:  # pylint: disable=broad-except
        problems.append("the case itself broke: %r" % failure)
    finally:
        for holder in s.holders:
            if holder.poll() is None:
                os.killpg(holder.pid, 9)
                holder.wait()
    if s.date != rs.today():
        return None  # a run across midnight proves nothing
    return problems


def run_case(s, case):
    case.plant(s)
    before = rs.tree_state(s.top, skip={s.logs})
    during = None
    if case.during:
        during = threading.Thread(target=case.during, args=(s,))
        during.start()
    prefix = case.prefix(s.binary) if callable(case.prefix) else case.prefix
    outcome = rs.run(s.binary, s.logs, prefix, timeout=case.timeout)
    if during:
        during.join()
    if case.stderr_noise and outcome.status == 0:
        outcome.stderr = b""
    problems = case.check(s, outcome)
    problems += ["outside the directory: " + c
                 for c in rs.tree_changes(before, rs.tree_state(s.top, skip={s.logs}))]
    clear_plant(s)
    clean = rs.run(s.binary, s.logs)
    return problems + ["the clean run after it: " + p for p in good_run(1)(s, clean)]


class HostileDirectoryTest(unittest.TestCase):
    results = {}

    @classmethod
    def setUpClass(cls):
        cls.scratch = rs.Scratch(rs.binary_from_environment())
        cls.addClassCleanup(cls.scratch.remove)  # also when the set-up itself fails
        # The lock case waits 10 s: every case runs at once, each in its own directory.
        with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
            futures = {c.name: pool.submit(try_case, cls.scratch, c) for c in CASES}
            cls.results = {name: f.result() for name, f in futures.items()}

    def check_case(self, name):
        problems = self.results[name]
        if problems is None:
            self.skipTest("the date changed during the run")
        if problems:
            self.fail("\n  ".join([name] + problems))


for _case in CASES:
    setattr(HostileDirectoryTest, "test_" + _case.name,
            lambda self, name=_case.name: self.check_case(name))


if __name__ == "__main__":
    rs.require_root("running as root beside a real unprivileged user")
    rs.require_tools("setpriv", "strace", "unshare", "flock")
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)
