"""What the safety tests share: the real binary run as root or as a real unprivileged
user, scratch directories that such a user can reach, reports read back, and the
state of files outside the log directory, compared before and after a run."""

import datetime
import functools
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

STATE = "TAMBRIOL.INI"
LOG = "CONSOLE"

# The code offsets of the two steps on the state file.
READ_STEP = "0031"
WRITE_STEP = "00D4"

ACCESS_DENIED = 75
ARCHIVE_EXISTS = 58
NOT_FOUND = 53

# Every run gets the same fixed zone, so the date the test expects is the program's;
# the sanitizers' settings of a sanitized build pass on.
ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC0", "LC_ALL": "C"}
ENV.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "UBSAN_OPTIONS")})
# The leak check cannot run under a tracer: a traced run of a sanitized build skips it.
TRACED_ENV = dict(ENV, ASAN_OPTIONS=":".join(
    filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"])))

SKIPPED = 77  # what ctest is told means "skipped"


def require_root(why):
    if os.geteuid() != 0:
        print("skipped: %s needs root" % why)
        sys.exit(SKIPPED)


def require_tools(*tools):
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        print("skipped: %s not installed" % ", ".join(missing))
        sys.exit(SKIPPED)


def today():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%y-%m-%d")


def state_bytes(date, number):
    return b"DATE=%s\r\nNUM=%03d\r\n" % (date.encode(), number)


def archive(date, number):
    return "%s.%03d" % (date, number)


def as_user(uid, gid, groups=()):
    """A prefix that runs a command with only these credentials: no capabilities are
    left once every uid is not 0."""
    group_option = "--groups=" + ",".join(str(g) for g in groups) if groups else "--clear-groups"
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, group_option, "--"]


def do_as(uid, gid, action, groups=()):
    """Calls `action()` in a child process whose real and effective ids are the user's;
    raises if it failed there."""
    child = os.fork()
    if child == 0:
        code = 1
        try:
            os.setgroups(list(groups))
            os.setresgid(gid, gid, gid)
            os.setresuid(uid, uid, uid)
            action()
            code = 0
        except BaseException as failure:  # pylint: disable=broad-except
            # A forked child of a threaded process: no stream locks, one raw write.
            os.write(2, b"as uid %d: %a\n" % (uid, failure))
        finally:
            os._exit(code)
    _, status = os.waitpid(child, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("an action as uid %d failed" % uid)


@dataclass
class Outcome:
    status: int       # exit status, minus a signal, or None when it had to be stopped
    stdout: bytes
    stderr: bytes
    elapsed: float    # seconds

    @property
    def hung(self):
        return self.status is None

    def report(self):
        """(number, code offset) of the one failure report on standard output, or None."""
        match = re.fullmatch(rb"\r\n[^\r\n]*\(ERR=(\d+)\)\r\n"
                             rb"module=TAMBRIOL at address [0-9A-F]{4}:([0-9A-F]{4})\r\n",
                             self.stdout)
        return (int(match.group(1)), match.group(2).decode()) if match else None

    def describe(self):
        if self.hung:
            return "stopped after %.1f s without ending" % self.elapsed
        text = self.stdout.decode("cp932", errors="replace").strip()
        return "status %s after %.2f s, output %r, errors %r" % (
            self.status, self.elapsed, text[:120], self.stderr[:200])


def run(binary, directory, prefix=(), timeout=5.0):
    """Runs the binary in `directory` with standard input from /dev/null; a run that
    outlasts `timeout` is killed and shows as hung."""
    start = time.monotonic()
    env = TRACED_ENV if "strace" in prefix else ENV
    process = subprocess.Popen(list(prefix) + [binary], cwd=directory, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
        status = process.returncode
    except subprocess.TimeoutExpired:
        # The whole group: a tracer or setpriv may stand between us and the program.
        os.killpg(process.pid, 9)
        stdout, stderr = process.communicate()
        status = None
    return Outcome(status, stdout, stderr, time.monotonic() - start)


@functools.lru_cache(maxsize=None)
def renames_by_link(binary):
    """Whether `binary` moves CONSOLE by a link and an unlink (a build without the
    no-replace rename) rather than by renameat2: seen in one good run under strace."""
    probe = tempfile.mkdtemp(prefix="tambriol-probe.")
    try:
        write(os.path.join(probe, STATE), b"\r\n")
        write(os.path.join(probe, LOG), b"log\n")
        trace = os.path.join(probe, "trace")
        outcome = run(binary, probe, ["strace", "-f", "-qq", "-o", trace,
                                      "-e", "trace=renameat2,linkat", "--"])
        if expect_success(outcome):
            raise RuntimeError("the probe run failed: " + outcome.describe())
        with open(trace) as f:
            return "renameat2(" not in f.read()
    finally:
        shutil.rmtree(probe)


def held_after_rename(binary, seconds):
    """A strace prefix that holds the run for `seconds` right after CONSOLE took its
    archive name and lost its own: after the no-replace rename, or after the unlink
    that ends a rename by link (the run's first unlink where it clears no leftover,
    which it does before its rename)."""
    call = "unlinkat" if renames_by_link(binary) else "renameat2"
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", "inject=%s:delay_exit=%d:when=1" % (call, seconds * 1000000), "--"]


def expect_failure(outcome, number, step):
    """Problems unless the run failed with `number` at `step`, reported as it ends."""
    if outcome.status != number or outcome.report() != (number, step):
        return ["expected %d at step %s, got %s" % (number, step, outcome.describe())]
    return []


def expect_success(outcome):
    if outcome.status != 0 or outcome.stdout or outcome.stderr:
        return ["expected a good run, got %s" % outcome.describe()]
    return []


class Scratch:
    """A fresh base directory that any user can enter, with its own copy of the binary,
    so that an unprivileged user can run it wherever the build tree is."""

    def __init__(self, binary):
        self.base = tempfile.mkdtemp(prefix="tambriol-safety.")
        os.chmod(self.base, 0o755)
        bindir = os.path.join(self.base, "bin")
        os.mkdir(bindir, 0o755)
        self.binary = os.path.join(bindir, "tambriol")
        shutil.copy2(binary, self.binary)
        os.chmod(self.binary, 0o755)

    def directory(self, name, uid=0, gid=0, mode=0o755):
        path = os.path.join(self.base, name)
        os.mkdir(path)
        os.chown(path, uid, gid)
        os.chmod(path, mode)  # after chown, which clears the set-group-id bit
        return path

    def remove(self):
        subprocess.run(["rm", "-rf", "--one-file-system", self.base], check=False)


class ScratchTest(unittest.TestCase):
    """A test with a scratch base of its own; a test that crosses midnight is skipped,
    since its archive names no longer say what it expected."""

    def setUp(self):
        self.scratch = Scratch(binary_from_environment())
        self.date = today()

    def tearDown(self):
        self.scratch.remove()
        if self.date != today():
            self.skipTest("the date changed during the test")


def write(path, data, uid=0, gid=0, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, uid, gid)
    os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def content(path):
    """The bytes of a regular file, or None when there is none at `path`."""
    try:
        return read(path)
    except (FileNotFoundError, IsADirectoryError):
        return None


_FIELDS = ("kind", "mode", "owner", "group", "inode", "size", "mtime")


def tree_state(top, skip=()):
    """Everything about the files under `top` that a write through a link would change:
    kind, owner, mode, inode, size, modification time and bytes (targets of links are
    not followed). The link count and change time are left out: replacing a name that
    was a hard link of one of them changes both without touching its data."""
    state = {}
    for folder, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            entry = dict(zip(_FIELDS, (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode),
                                       info.st_uid, info.st_gid, info.st_ino, info.st_size,
                                       info.st_mtime_ns)))
            if stat.S_ISREG(info.st_mode):
                entry["bytes"] = read(path)
            elif stat.S_ISLNK(info.st_mode):
                entry["target"] = os.readlink(path)
            state[os.path.relpath(path, top)] = entry
    return state


def tree_changes(before, after):
    lines = []
    for name in sorted(set(before) | set(after)):
        if name not in after:
            lines.append("%s is gone" % name)
        elif name not in before:
            lines.append("%s appeared" % name)
        else:
            changed = [k for k in before[name] if before[name][k] != after[name].get(k)]
            if changed:
                lines.append("%s: its %s changed" % (name, ", ".join(changed)))
    return lines


def leftovers(directory):
    return sorted(n for n in os.listdir(directory) if n.startswith(STATE + ".tmp-"))


def wait_for(condition, timeout):
    """Polls until `condition()` holds; False if it never did."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.005)
    return condition()


@functools.lru_cache(maxsize=None)
def system_call_number(name):
    """This machine's number for the system call `name`, from the C library's headers."""
    defined = subprocess.run(["cc", "-E", "-dM", "-include", "sys/syscall.h", "-"],
                             input="", capture_output=True, text=True, check=True).stdout
    match = re.search(r"^#define __NR_%s (\d+)$" % re.escape(name), defined, re.M)
    if not match:
        raise RuntimeError("no system call %s here" % name)
    return int(match.group(1))


def processes_of(binary, directory=None):
    """The processes running `binary` (its own copy: one scratch's runs), in
    `directory` alone where one is given."""
    where = os.path.realpath(directory) if directory else None
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/exe" % pid) == binary and (
                    where is None or os.readlink("/proc/%s/cwd" % pid) == where):
                pids.append(int(pid))
        except OSError:
            continue  # gone, or not ours to look at
    return pids


def in_call(binary, call, directory=None):
    """Whether a process of `binary` (in `directory`) is inside the system call `call`
    now, as /proc shows it: a tracer's delay or a stop holds it there."""
    number = str(system_call_number(call))
    for pid in processes_of(binary, directory):
        try:
            with open("/proc/%d/syscall" % pid) as f:
                if f.read().split(" ", 1)[0] == number:
                    return True
        except OSError:
            continue
    return False


def stopped_after_rename(binary):
    """A strace prefix that stops the run (SIGSTOP) right after CONSOLE took its
    archive name, where `held_after_rename` holds it for a time: it goes on only when
    the test sends it SIGCONT (`continue_runs`), however slow the machine."""
    call = "unlinkat" if renames_by_link(binary) else "renameat2"
    return ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
            "-e", "inject=%s:signal=SIGSTOP:when=1" % call, "--"]


def continue_runs(binary, directory=None):
    for pid in processes_of(binary, directory):
        try:
            os.kill(pid, 18)  # SIGCONT
        except ProcessLookupError:
            pass


def wait_until_held(binary, call, timeout, directory=None):
    """Until a run of `binary` (in `directory`) is held inside `call`: seen there on
    two looks a tenth of a second apart, so that a call merely passing through is not
    taken for it."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if in_call(binary, call, directory):
            time.sleep(0.1)
            if in_call(binary, call, directory):
                return True
        time.sleep(0.005)
    return False


def binary_from_environment():
    binary = os.environ.get("TAMBRIOL_BINARY")
    if not binary:
        print("TAMBRIOL_BINARY is not set", file=sys.stderr)
        sys.exit(2)
    return os.path.abspath(binary)
