#pragma once
// Opening a file of a directory that other users may write to, so that a run with
// more rights than theirs never follows what they planted: a symbolic link is
// followed only when its owner is root, the user the program runs as, or the owner
// of the file it finally leads to, and never when its owner is the overflow id that
// a user namespace shows for anyone it cannot name; a dangling link is refused; only
// a regular file is opened at all. Each name on the way is judged without opening what it names
// (posix_system::Judge: a handle that opens nothing where the system has one), the
// file is then opened by its last name without following links, and must be the
// file judged.

#include <sys/stat.h>

#include <string>

#include "platform/posix/system.h"
#include "platform/posix/unique_fd.h"

namespace tambriol::platform {

struct VouchedFile {
  UniqueFd fd;
  struct stat status {};
  posix_system::MountAndFlags more;
  // The last open failed on the system's own denial (EACCES or EPERM), not on a
  // refusal of ours.
  bool denied = false;
  // Where the file is: `directory` when a link led out of the base directory, else
  // the base directory itself (directory not valid).
  UniqueFd directory;
  std::string name;
  [[nodiscard]] bool in_base() const { return !directory.valid(); }
};

// `access`: O_RDONLY or O_WRONLY, or O_WRONLY | O_CREAT | O_EXCL to make a new file
// (never through a link). Returns 0, or errno; a refusal is EACCES.
int OpenVouched(int base, const std::string& relative, int access, VouchedFile& file);

// Opens `directory` (a handle to look names up in) for reading, so that it can be flushed;
// false when only the path handle can be had.
bool ReopenForReading(UniqueFd& directory);

}  // namespace tambriol::platform
