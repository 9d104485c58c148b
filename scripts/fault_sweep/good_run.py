"""One run that succeeds, traced: every system call it makes, in order, with what it
is for, so that each can be failed or interrupted in turn."""

import re
from dataclasses import dataclass

import expected_numbers as roles
from log_directory import LINKED

# Where a call comes from: the loader and the C runtime setting the process up, or the
# program once it has begun its own requests.
START_UP = "start-up"
PROGRAM = "program"

_CALL = re.compile(r"^\d+\s+(?P<name>\w+)\((?P<args>.*)\)\s+=\s+(?P<result>.*)$")
_PATH_CALLS = {"openat", "open", "renameat", "renameat2", "linkat", "unlinkat", "newfstatat",
               "readlinkat", "access", "faccessat", "faccessat2", "statx", "execve", "stat",
               "lstat", "mkdirat", "fchmodat", "fchownat"}


@dataclass
class Call:
    seq: int      # place in the whole run, from 0
    name: str
    index: int    # which call of this name it is, from 1 (strace's "when")
    args: str     # as traced, the scratch directory shown as {dir}
    phase: str
    role: str     # what the program does with it, or "" when it is nothing special

    def signature(self):
        return call_signature(self.name, self.args)


def normalise(text, directory):
    text = text.replace(directory, "{dir}")
    # A new file's name carries the process id or random bits: neither is the same twice.
    text = re.sub(r"\.tmp-[^\"<>/\s,)]+", ".tmp-P-N", text)
    text = re.sub(r"(pipe|socket|anon_inode):\[\d+\]", r"\1:[N]", text)
    return re.sub(r"0x[0-9a-f]+", "0x?", text)


def call_signature(name, args):
    """What identifies a call across runs: its first argument and, for a call on a
    path, the path; buffers and addresses differ from run to run."""
    first = re.match(r"\s*([^,]*)", args).group(1)
    # A buffer filled by the call shows as an address once the call fails or is cut off.
    if first.startswith(('"', "0x", "<unfinished")):
        first = "..."
    signature = name + "(" + first
    if name in _PATH_CALLS:
        quoted = re.search(r'"([^"]*)"', args)
        if quoted:
            signature += ", " + quoted.group(0)
    return signature


def parse_trace(text, directory):
    """(name, normalised arguments, result) for each call of a trace."""
    calls = []
    for line in text.splitlines():
        match = _CALL.match(line)
        if match:
            calls.append((match["name"], normalise(match["args"], directory), match["result"]))
    return calls


def _program_request(args):
    """Whether a call is one the program itself makes: the loader and the runtime work
    only on absolute paths and on descriptors of their own, never on the working
    directory, the files in it or the standard handles."""
    first = args.split(",")[0].strip()
    if re.fullmatch(r"[012]<.*>", first) or re.fullmatch(r"\d+<\{dir\}(/.*)?>", first):
        return True
    path = re.search(r'"([^"]*)"', args)
    return first.startswith("AT_FDCWD") and path is not None and path.group(1) != "" and \
        not path.group(1).startswith("/")


def _fd_path(args):
    match = re.match(r"\s*-?\d+<([^>]*)>", args)
    return match.group(1) if match else ""


def _role(name, args):
    fd_path = _fd_path(args)
    quoted = re.findall(r'"([^"]*)"', args)
    new_file = ".tmp-P-N" in args
    if name in ("openat", "open") and quoted:
        path = quoted[0]
        if path.endswith("TAMBRIOL.INI") and "O_PATH" in args:
            return roles.WALK_FOR_READING  # or for writing: told apart in calls_of
        if path.endswith("TAMBRIOL.INI.tmp-P-N"):
            return roles.CREATE_NEW if "O_CREAT" in args else roles.LOOK_FOR_PREPARED
        if path.endswith("TAMBRIOL.INI"):
            if "O_WRONLY" in args or "O_RDWR" in args:
                return roles.OPEN_FOR_WRITING
            return roles.OPEN_FOR_READING
        return ""
    if name == "read" and fd_path.endswith("/TAMBRIOL.INI"):
        return roles.READ
    if name == "statx" and (fd_path in ("{dir}", "{dir}/" + LINKED) or
                            fd_path.endswith("/TAMBRIOL.INI")):
        return roles.STATUS
    if name == "flistxattr" and fd_path.endswith("/TAMBRIOL.INI"):
        return roles.LIST_ATTRIBUTES
    if name in ("fstat", "newfstatat") and fd_path.endswith("TAMBRIOL.INI.tmp-P-N"):
        return roles.READ_BACK
    if fd_path.endswith("/TAMBRIOL.INI"):
        return {"write": roles.WRITE_IN_PLACE, "pwrite64": roles.WRITE_IN_PLACE,
                "ftruncate": roles.CUT_IN_PLACE, "fsync": roles.FLUSH_IN_PLACE,
                "fdatasync": roles.FLUSH_IN_PLACE}.get(name, "")
    if name == "flock" and fd_path == "{dir}":
        return roles.LOCK
    if name == "getdents64" and fd_path == "{dir}":
        return roles.LIST_LEFTOVERS
    # A new file already removed is only let go of: its lock's handle.
    if fd_path.endswith("TAMBRIOL.INI.tmp-P-N") and "(deleted)" not in args:
        return {"write": roles.WRITE_NEW, "pwrite64": roles.WRITE_NEW,
                "fsync": roles.FLUSH_NEW, "fdatasync": roles.FLUSH_NEW,
                "close": roles.CLOSE_NEW, "dup": roles.HOLD_NEW,
                "flock": roles.LOCK_NEW, "fcntl": roles.LOCK_NEW}.get(name, "")
    if name in ("fsync", "fdatasync") and fd_path in ("{dir}", "{dir}/" + LINKED):
        return roles.FLUSH_DIRECTORY
    if name in ("renameat", "renameat2", "rename"):
        if new_file and quoted and quoted[0].endswith("TAMBRIOL.INI.tmp-P-N"):
            return roles.REPLACE_STATE
        if new_file and any(q.endswith("CONSOLE") for q in quoted):
            return roles.PUT_BACK_ASIDE
        if any(q.endswith("CONSOLE") for q in quoted):
            return roles.RENAME_LOG
    if name == "linkat" and any(q.endswith("CONSOLE") for q in quoted):
        return roles.PUT_BACK_ASIDE if new_file else roles.LINK_LOG
    if name == "unlinkat" and quoted and quoted[0].endswith("CONSOLE"):
        return roles.UNLINK_LOG
    return ""


def calls_of(trace_text, directory):
    counts = {}
    calls = []
    phase = START_UP
    renamed = False
    read = False
    opened_in_place = False
    opened_by = {}  # descriptor -> the call that opened it last
    for seq, (name, args, result) in enumerate(parse_trace(trace_text, directory)):
        if phase == START_UP and _program_request(args):
            phase = PROGRAM
        counts[name] = counts.get(name, 0) + 1
        call = Call(seq, name, counts[name], args, phase, _role(name, args))
        if call.role in (roles.RENAME_LOG, roles.LINK_LOG):
            renamed = True
        elif call.role == roles.READ:
            read = True
        elif call.role == roles.WALK_FOR_READING and read:
            call.role = roles.WALK_FOR_WRITING if renamed else roles.PREPARE_WALK
        elif call.role == roles.OPEN_FOR_WRITING and not renamed:
            call.role = roles.PREPARE_OPEN
        elif call.role == roles.OPEN_FOR_READING and read:
            call.role = roles.READ_FOR_IN_PLACE
        elif call.role in (roles.WRITE_IN_PLACE, roles.FLUSH_IN_PLACE, roles.CUT_IN_PLACE) and \
                renamed:
            if opened_in_place:
                call.role = roles.TIDY_IN_PLACE
            elif call.role == roles.WRITE_IN_PLACE:
                call.role = roles.OPEN_IN_PLACE
                opened_in_place = True
        elif name == "getrandom" and phase == PROGRAM:
            call.role = roles.RANDOM
        elif call.role == roles.LOCK:
            opener = opened_by.get(_fd_number(args))
            if opener is not None and not opener.role:
                opener.role = roles.OPEN_FOR_LOCK
        opened = re.match(r"(\d+)<", result)
        if name in ("openat", "open") and opened:
            opened_by[opened.group(1)] = call
        calls.append(call)
    return calls


def _fd_number(args):
    match = re.match(r"\s*(\d+)<", args)
    return match.group(1) if match else None
