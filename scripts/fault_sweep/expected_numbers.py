"""The run-time error number that an errno at a given request must end in, where the
errno-to-DOS mapping and the callers' tables leave no choice."""

# Roles of the calls of a run, found from the traced arguments.
OPEN_FOR_READING = "open the state file for reading"
READ = "read the state file"
OPEN_FOR_WRITING = "open the state file for writing"
CREATE_NEW = "create the new state file"
WRITE_NEW = "write the new state file"
FLUSH_NEW = "flush the new state file"
CLOSE_NEW = "close the new state file"
# A run holds a lock on its new state file, on a copy of its handle, until it is in place.
HOLD_NEW = "copy the new state file's handle, to hold its lock"
LOCK_NEW = "lock the new state file"
# After its rename, a run gives CONSOLE back to a log that a completion cut short left
# aside for that archive name.
PUT_BACK_ASIDE = "put back a log left aside for the archive name"
RENAME_LOG = "rename CONSOLE"
LINK_LOG = "link the archive name to CONSOLE"
UNLINK_LOG = "unlink CONSOLE"
REPLACE_STATE = "put the new state file in place"
FLUSH_DIRECTORY = "flush the directory"
OPEN_FOR_LOCK = "open the directory, to lock it"
LOCK = "lock the directory"
RANDOM = "draw random bits for a new name"
LIST_LEFTOVERS = "look for leftovers"
WALK_FOR_READING = "look at the state file's name before reading"
WALK_FOR_WRITING = "look at the state file's name before writing"
# The state file's writing is made ready before the rename of CONSOLE; an opening that
# fails there is made again after the rename, where it is reported.
# What a run cut short after its rename of CONSOLE made ready is looked for first.
LOOK_FOR_PREPARED = "look for a new state file that a cut run made ready"
PREPARE_OPEN = "open the state file for writing ahead of the rename"
PREPARE_WALK = "look at the state file's name before writing, ahead of the rename"
WRITE_IN_PLACE = "write the state file in place"
# A file's status comes with its mount and flags (statx) where the system has that;
# where it has not (ENOSYS, or EPERM from a sandbox), the status alone.
STATUS = "look at the status, mount and flags of the directory or the state file"
READ_BACK = "read back the new state file's owner, group and mode"
LIST_ATTRIBUTES = "list the state file's extended attributes"
CUT_IN_PLACE = "cut the state file in place"
FLUSH_IN_PLACE = "flush the state file in place"
# Written in place, the state file is read once more for the end of its data, and its
# new state goes behind that end before the rename; after it one byte makes that state
# the one read, and what follows only makes the file the new state alone.
READ_FOR_IN_PLACE = "open the state file for reading, to write it in place"
OPEN_IN_PLACE = "make the new state the one read, in place"
TIDY_IN_PLACE = "make the state file the new state alone, in place"

# Requests that only make a run safer: whatever they meet, the run goes on and succeeds.
_NEVER_FATAL = {OPEN_FOR_LOCK, LOCK, RANDOM, LIST_LEFTOVERS, PREPARE_OPEN, PREPARE_WALK,
                LOOK_FOR_PREPARED, HOLD_NEW, LOCK_NEW, PUT_BACK_ASIDE}

# Ahead of the rename, a denial at opening the state file for writing that no later
# open would undo (any to root, a file's own flags to anyone) fails there: 75.
_PREPARE_DENIED = {("EACCES", True), ("EPERM", True), ("EPERM", False)}

_EXACT = {
    # Opening for reading: an access denial is 75, every code but 3 and 5 is 53.
    (OPEN_FOR_READING, "EACCES"): 75,
    (OPEN_FOR_READING, "EMFILE"): 53,
    (READ, "EIO"): 57,  # a read fault on a disk
    (READ, "EACCES"): 75,
    # Opening for writing: no free handle is 67.
    (OPEN_FOR_WRITING, "EACCES"): 75,
    (OPEN_FOR_WRITING, "EMFILE"): 67,
    (CREATE_NEW, "EACCES"): 75,
    # Taking over the old file's attributes is part of making the new file.
    (READ_BACK, "EACCES"): 75,
    (READ_BACK, "EIO"): 25,
    (LIST_ATTRIBUTES, "EACCES"): 75,
    (LIST_ATTRIBUTES, "EIO"): 25,
    (STATUS, "ENOSYS"): 0,
    (STATUS, "EPERM"): 0,
    # A full disk stops the write or its flush short: 61; a device error is a write fault.
    (WRITE_NEW, "ENOSPC"): 61,
    (WRITE_NEW, "EDQUOT"): 61,
    (WRITE_NEW, "EIO"): 25,
    (WRITE_NEW, "EACCES"): 75,
    (FLUSH_NEW, "ENOSPC"): 61,
    (FLUSH_NEW, "EDQUOT"): 61,
    (FLUSH_NEW, "EIO"): 25,
    (CLOSE_NEW, "EIO"): 25,
    # The rename: access denied is "already exists", an unlisted code is 5.
    (RENAME_LOG, "EACCES"): 58,
    (RENAME_LOG, "ENOSPC"): 58,
    (RENAME_LOG, "EDQUOT"): 58,
    (RENAME_LOG, "EMFILE"): 5,
    (RENAME_LOG, "EIO"): 25,
    (RENAME_LOG, "EINVAL"): 0,  # the file system refuses the flag: link and unlink instead
    (RENAME_LOG, "ENOSYS"): 0,  # a kernel or sandbox without the call: the same
    (LINK_LOG, "EACCES"): 58,
    (LINK_LOG, "EMFILE"): 5,
    (LINK_LOG, "EIO"): 25,
    (UNLINK_LOG, "EACCES"): 58,
    (UNLINK_LOG, "EIO"): 25,
    (REPLACE_STATE, "EIO"): 25,
    (REPLACE_STATE, "EACCES"): 75,
    # The look at the name is the first part of the open, and answers as it does.
    (WALK_FOR_READING, "EACCES"): 75,
    (WALK_FOR_READING, "EMFILE"): 53,
    (WALK_FOR_WRITING, "EACCES"): 75,
    (WALK_FOR_WRITING, "EMFILE"): 67,
    # Written in place, the state file fails as the new one would.
    (WRITE_IN_PLACE, "ENOSPC"): 61,
    (WRITE_IN_PLACE, "EDQUOT"): 61,
    (WRITE_IN_PLACE, "EIO"): 25,
    (WRITE_IN_PLACE, "EACCES"): 75,
    (FLUSH_IN_PLACE, "ENOSPC"): 61,
    (FLUSH_IN_PLACE, "EDQUOT"): 61,
    (FLUSH_IN_PLACE, "EIO"): 25,
    # Refused as the new file was: the writing made ready before the rename fails there.
    (READ_FOR_IN_PLACE, "EACCES"): 75,
    (READ_FOR_IN_PLACE, "EMFILE"): 75,
    # Part of the close, after the rename, whose failures are access denials.
    (OPEN_IN_PLACE, "ENOSPC"): 75,
    (OPEN_IN_PLACE, "EDQUOT"): 75,
    (OPEN_IN_PLACE, "EACCES"): 75,
    (OPEN_IN_PLACE, "EMFILE"): 75,
    (OPEN_IN_PLACE, "EIO"): 25,
}

# A run that is not root writes the state file in place where the directory refuses it
# a new file; root never does, so that it never writes into a file planted by another.
_NOT_ROOT = {
    (CREATE_NEW, "EACCES"): 0,
    (CREATE_NEW, "EPERM"): 0,
    (READ_BACK, "EACCES"): 0,
    (LIST_ATTRIBUTES, "EACCES"): 0,
    # The link fallback of the rename needs a link to CONSOLE, which the kernel refuses
    # to a user who does not own it (fs.protected_hardlinks): 58, or done where it does.
    (RENAME_LOG, "EINVAL"): None,
    (RENAME_LOG, "ENOSYS"): None,
}

# Requests whose failure the program decodes; a write-protected disk is 70 for each.
_DECODED = {OPEN_FOR_READING, READ, OPEN_FOR_WRITING, CREATE_NEW, READ_BACK, LIST_ATTRIBUTES,
            WRITE_NEW, FLUSH_NEW,
            CLOSE_NEW, RENAME_LOG, LINK_LOG, UNLINK_LOG, REPLACE_STATE, WALK_FOR_READING,
            WALK_FOR_WRITING, WRITE_IN_PLACE, FLUSH_IN_PLACE, READ_FOR_IN_PLACE, OPEN_IN_PLACE}


def exact_number(role, errno_name, as_root=True):
    """The number the run must end with, 0 for a run that must succeed, or None."""
    if role == PREPARE_OPEN and (errno_name, as_root) in _PREPARE_DENIED:
        return 75
    if role in _NEVER_FATAL:
        return 0
    if role == FLUSH_DIRECTORY:
        return 25  # the new contents are in place, but their name may not last
    if role == TIDY_IN_PLACE:
        return 25  # the new state is the one read, but it may not last
    if not as_root and (role, errno_name) in _NOT_ROOT:
        return _NOT_ROOT[(role, errno_name)]
    if role in _DECODED and errno_name == "EROFS":
        return 70
    return _EXACT.get((role, errno_name))
