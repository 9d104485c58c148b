#pragma once
// Judging a file of a directory that other users may write to on the handle the run
// opened, never by a name looked at before: the Win32 host's counterpart of the POSIX
// host's vouched open. A file is written or deleted through only where it is a plain
// file found where it was asked for: not a directory, not a reparse point (a symbolic
// link, a junction, a mount point; opened with FILE_FLAG_OPEN_REPARSE_POINT, so the
// handle is the point itself), and with the final path of the name asked for. Wine
// follows a Unix symbolic link whatever the flag says, and there the final path is the
// only sign of it; on Windows it also shows a file reached through a junction above it.

#include <string>

#include "platform/win32/api.h"

namespace tambriol::platform {

// Where the file behind a handle really is, links followed, in the \\?\ form; empty
// when the system cannot say.
std::wstring FinalPath(HANDLE file);

// Whether two paths name the same place, as the system compares names (whatever the case).
bool SamePath(const std::wstring& a, const std::wstring& b);

// 0 when the file behind `file` is a plain file whose final path is `expected` (not
// judged where `expected` is empty: the directory's own final path was not to be had);
// else ERROR_ACCESS_DENIED, or the error of the call that could not tell.
// `information`: the file's, for its number of names and attributes.
DWORD JudgeOpened(HANDLE file, const std::wstring& expected,
                  BY_HANDLE_FILE_INFORMATION& information);

// Whether the run has more rights than the users it may share a directory with: an
// elevated token, or one of the administrators. (Under Wine every run is one.)
bool RunIsPrivileged();

// Whether the file behind `file` (opened with READ_CONTROL) is owned as this run's new
// files are: by the token's user, or by the owner it gives new objects (the
// administrators, for an elevated run). A run on Windows never gives its files away.
bool OwnedByRunner(HANDLE file);

// Deletes the file behind `file` (opened with DELETE), never by name: the name goes at
// once where the system knows POSIX semantics, else when the last handle closes.
bool DeleteThroughHandle(HANDLE file);

// Puts the file `replacement` in the place of `replaced`, both full paths of one
// directory, in one step that leaves one or the other: MoveFileExW; where another
// program holds the old file open (access denied), a rename with POSIX semantics, and
// where the system has none, ReplaceFileW, which Wine carries out whoever holds the old
// file. 0, or the error of MoveFileExW.
DWORD ReplaceByName(const std::wstring& replacement, const std::wstring& replaced);

}  // namespace tambriol::platform
