"""A log directory set up for one run, and what the disk holds after it.

Every case starts from the same files: a state file for today's fourth archive, the
log file, that fourth archive and an unrelated file. A run may leave the directory in
only a few whole states; anything else means data was lost or changed."""

import os
import stat
from dataclasses import dataclass

STATE = "TAMBRIOL.INI"
LOG = "CONSOLE"
NOTES = "NOTES.TXT"
NEW_STATE_PREFIX = STATE + ".tmp-"
STATE_MODE = 0o640  # not the mode a new file gets, so a lost mode shows
LINKED = "real"  # where the state file lives when TAMBRIOL.INI is a link to it

# Whole states of the directory after a run.
UNTOUCHED = "untouched"  # CONSOLE and the old state file as they were
RENAMED = "renamed"      # CONSOLE archived, the state file still the old one
DONE = "done"            # CONSOLE archived and the state file describing it
TWO_LINKS = "two links"  # killed between the link and the unlink of the fallback rename
DONE_TWICE = "done twice"  # a second log archived after DONE, by the run that followed


def state_bytes(today, number):
    return b"DATE=%s\r\nNUM=%03d\r\n" % (today.encode(), number)


def archive_name(today, number):
    return "%s.%03d" % (today, number)


@dataclass(frozen=True)
class Ownership:
    """Who owns the directory and its files, and who runs the program in it."""
    label: str
    owner: tuple = None      # (uid, gid) of the directory and its files; None: the sweep's
    directory_mode: int = 0o755
    state_mode: int = STATE_MODE
    runner: tuple = None     # (uid, gid, supplementary groups); None: the sweep's own user
    linked: bool = False     # TAMBRIOL.INI a link to the state file in a folder beside it

    def prefix(self):
        if self.runner is None:
            return []
        uid, gid, groups = self.runner
        return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
                "--groups=" + ",".join(map(str, groups)) if groups else "--clear-groups", "--"]


SWEEPERS_OWN = Ownership("")


@dataclass
class LogSetup:
    path: str
    today: str
    log: bytes
    ownership: Ownership = SWEEPERS_OWN

    def create(self):
        os.makedirs(self.path)
        if self.ownership.linked:
            os.mkdir(os.path.join(self.path, LINKED))
            self.write(os.path.join(LINKED, STATE), state_bytes(self.today, 4),
                       self.ownership.state_mode)
            os.symlink(os.path.join(LINKED, STATE), os.path.join(self.path, STATE))
        else:
            self.write(STATE, state_bytes(self.today, 4), self.ownership.state_mode)
        self.write(LOG, self.log)
        self.write(archive_name(self.today, 4), b"the archive before this run\r\n")
        self.write(NOTES, b"a file that no run touches\r\n")
        if self.ownership.owner is not None:
            os.chown(self.path, *self.ownership.owner)
            os.chmod(self.path, self.ownership.directory_mode)  # chown clears set-group-id

    def write(self, name, data, mode=0o644):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)
        if self.ownership.owner is not None:
            os.chown(os.path.join(self.path, name), *self.ownership.owner)
        os.chmod(os.path.join(self.path, name), mode)

    def prefix(self):
        return self.ownership.prefix()

    def fixed_files(self):
        return {archive_name(self.today, 4): b"the archive before this run\r\n",
                NOTES: b"a file that no run touches\r\n"}

    def outcome_files(self, outcome, second_log=None):
        """What the directory must hold in a whole state, the leftover new state files apart."""
        files = self.fixed_files()
        fifth = archive_name(self.today, 5)
        if outcome == UNTOUCHED:
            files.update({STATE: state_bytes(self.today, 4), LOG: self.log})
        elif outcome in (RENAMED, TWO_LINKS):
            files.update({STATE: state_bytes(self.today, 4), fifth: self.log})
            if outcome == TWO_LINKS:
                files[LOG] = self.log
        elif outcome == DONE:
            files.update({STATE: state_bytes(self.today, 5), fifth: self.log})
        elif outcome == DONE_TWICE:
            files.update({STATE: state_bytes(self.today, 6), fifth: self.log,
                          archive_name(self.today, 6): second_log})
        if second_log is not None and outcome != DONE_TWICE:
            files[LOG] = second_log
        return files


@dataclass
class Disk:
    files: dict       # name -> bytes, leftovers excluded
    leftovers: list   # names of new state files left behind
    problems: list    # what is wrong beyond the contents (modes, kinds of file)
    log_inodes: tuple  # inodes of CONSOLE and the fifth archive, where present


def _entries(setup, problems):
    """(name, full path) of each file the directory holds; where the state file is
    reached through a link, the file it names stands for it, and the link must stay."""
    for name in sorted(os.listdir(setup.path)):
        full = os.path.join(setup.path, name)
        if not setup.ownership.linked:
            yield name, full
        elif name == STATE:
            if not os.path.islink(full) or os.readlink(full) != os.path.join(LINKED, STATE):
                problems.append("the link to the state file is no longer that link")
        elif name == LINKED:
            for inner in sorted(os.listdir(full)):
                yield inner, os.path.join(full, inner)
        else:
            yield name, full


def read_disk(setup):
    files, leftovers, problems = {}, [], []
    for name, full in _entries(setup, problems):
        info = os.lstat(full)
        if name.startswith(NEW_STATE_PREFIX):
            leftovers.append(name)
            continue
        if not stat.S_ISREG(info.st_mode):
            problems.append("%s is no longer a regular file" % name)
            continue
        with open(full, "rb") as f:
            files[name] = f.read()
        if name == STATE and stat.S_IMODE(info.st_mode) != setup.ownership.state_mode:
            problems.append("the state file's mode is %o, not %o" %
                            (stat.S_IMODE(info.st_mode), setup.ownership.state_mode))
        owner = setup.ownership.owner
        if name == STATE and owner is not None and (info.st_uid, info.st_gid) != owner:
            problems.append("the state file belongs to %d:%d, not %d:%d" %
                            ((info.st_uid, info.st_gid) + owner))
    inodes = tuple(os.lstat(os.path.join(setup.path, n)).st_ino
                   for n in (LOG, archive_name(setup.today, 5)) if n in files)
    return Disk(files, leftovers, problems, inodes)


def read_state(data):
    """The date and number text that the program reads from a state file's bytes, or
    None where there is no data: the data ends at the first Ctrl-Z, a CR ends a line
    (with an LF after it) unless it comes right after an LF, NUL bytes are dropped, and
    the last line of each key wins."""
    data = data.split(b"\x1a", 1)[0]
    if not data:
        return None
    values = {b"DATE=": b"", b"NUM=": b""}
    at = 0
    while at < len(data):
        line = bytearray()
        after_lf = False  # the byte kept last was an LF, with nothing dropped since
        while at < len(data):
            byte = data[at]
            at += 1
            if byte == 0:
                after_lf = False
            elif byte == 0x0D and not after_lf:
                at += data[at:at + 1] == b"\n"
                break
            else:
                line.append(byte)
                after_lf = byte == 0x0A
        for key in values:
            if line.startswith(key):
                values[key] = bytes(line[len(key):])
    return values[b"DATE="], values[b"NUM="]


def differences(expected, actual):
    lines = []
    for name in sorted(set(expected) | set(actual)):
        if name not in actual:
            lines.append("%s is missing (should hold %r)" % (name, expected[name][:40]))
        elif name not in expected:
            lines.append("%s should not be there (holds %r)" % (name, actual[name][:40]))
        elif name == STATE and read_state(actual[name]) is not None and \
                read_state(actual[name]) == read_state(expected[name]):
            continue  # written in place, a state file may hold more than it reads as
        elif expected[name] != actual[name]:
            lines.append("%s holds %r, not %r" % (name, actual[name][:40], expected[name][:40]))
    return lines


def match_outcome(setup, disk, allowed, second_log=None):
    """The whole state among `allowed` that the disk is in, or None with what differs
    from the nearest one."""
    best = None
    for outcome in allowed:
        diff = differences(setup.outcome_files(outcome, second_log), disk.files)
        if outcome == TWO_LINKS and not diff and len(set(disk.log_inodes)) != 1:
            diff = ["CONSOLE and the archive are two files, not two names of one"]
        if not diff:
            return outcome, []
        if best is None or len(diff) < len(best):
            best = diff
    return None, best
