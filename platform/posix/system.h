#pragma once
// What the POSIX host needs that each system gives in its own way. One file per
// system implements it, chosen in platform/CMakeLists.txt: posix/linux/system.cpp
// (Linux's own calls) and posix/portable/system.cpp (POSIX.1-2008 and getentropy
// alone, for any other system, and built on Linux too so that it is tested). A new
// system's calls go into a platform/posix/<system>/system.cpp of its own.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/posix/unique_fd.h"

#if !defined(TAMBRIOL_POSIX_SYSTEM_LINUX) && !defined(TAMBRIOL_POSIX_SYSTEM_PORTABLE)
#error "No file of this system's own calls was chosen: see platform/CMakeLists.txt"
#endif

namespace tambriol::platform::posix_system {

// A rename that never replaces an existing name; 0, or errno (ENOSYS where the
// system has no such call, EINVAL where the file system cannot refuse).
int RenameNoReplace(int directory, const char* old_name, const char* new_name);

// Random bytes from the system; false when it gives none. Never made up from the
// clock: a name another user can guess is no safer than a fixed one.
bool FillRandom(std::span<std::uint8_t> bytes);

// The user the program runs as.
uid_t EffectiveUser();

// The fcntl commands that set and test a lock on a whole file: open file description
// locks where the system has them, held for as long as that handle's open file is and
// seen by this process's other handles too; else the process's record locks, seen by
// other processes alone.
struct FileLockCommands {
  int set;
  int get;
};
extern const FileLockCommands kFileLockCommands;

// What stands in the way of a rename over a file's name, beyond its status: the mount
// it is on (0 where the system cannot tell) and its append-only or immutable flag
// (never seen where the system cannot tell).
struct MountAndFlags {
  std::uint64_t mount = 0;
  bool unchangeable = false;
};

// The status of the handle's file, and its mount and flags where the same call can
// tell them: 0, or errno.
int Status(int fd, struct stat& status, MountAndFlags& more);

// The owner that a user namespace shows for an id it has no mapping for: anyone's.
// Read once, when first asked.
uid_t OverflowUser();

// Copies the extended attributes of `from` onto `to`: the POSIX ACL and user.*, and
// security.* and trusted.* where the runner may set them. `copied`: there were any.
// 0, or errno.
int CopyExtendedAttributes(int from, int to, bool& copied);

// Visits the names of one bounded part of a directory, whatever its size: what one
// read of the system's listing gives (one buffer, no more), each name as it comes,
// none kept. Names the system already says are no regular file are left out. False
// when it cannot be listed. Reads on from the handle's position: one listing per handle.
bool VisitSomeNames(int directory, const std::function<void(std::string_view)>& visit);

// A handle of a directory to look names up in, where it cannot be opened for
// reading; -1 with errno, also where the system has no such handle.
int OpenForLookup(int directory, const char* name);

// One name of a directory as judged: what it is, without following it if it is a
// link and without opening what it names (a device, a FIFO).
struct JudgedName {
  struct stat status {};
  UniqueFd handle;  // where the system can hold a name without opening it
};

// Judges `name` in `directory`: 0, or errno.
int Judge(int directory, const char* name, JudgedName& judged);

// The target of the link judged (`directory` and `name` as given to Judge); its
// length, or -1 with errno (EACCES when the name is no longer that link).
ssize_t ReadJudgedLink(const JudgedName& judged, int directory, const char* name, char* target,
                       std::size_t size);

// The directory judged, as a handle to look names up in: 0, or errno (EACCES when
// the name is no longer that directory).
int EnterJudgedDirectory(JudgedName& judged, int directory, const char* name, UniqueFd& entered);

}  // namespace tambriol::platform::posix_system
