// The POSIX host's own calls on POSIX.1-2008 and getentropy alone, for a system
// without a file of its own (and built on Linux too, so that these paths are
// tested). Where it is weaker than a system's own calls, it says so below.

#include "platform/posix/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/calls.h"

namespace tambriol::platform::posix_system {
namespace {

// Opened only to look names up in. Without O_SEARCH (Linux has none) a directory
// must be readable to be opened at all: a run that is not root can neither work in
// nor go through a directory that it may only search.
#ifdef O_SEARCH
constexpr int kLookupAccess = O_SEARCH;
#else
constexpr int kLookupAccess = O_RDONLY;
#endif
// A FIFO or device swapped in must not block the open, a terminal must not become ours.
constexpr int kDirectoryFlags = kLookupAccess | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The entries of one listing: about what one buffer of Linux's own listing holds.
// The system's own work is the C library's to size (glibc reads 32 KiB at once).
constexpr std::size_t kMostListed = 64;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool ReadUrandom(std::span<std::uint8_t> bytes) {
  const UniqueFd device(posix_calls.openat(AT_FDCWD, "/dev/urandom", O_RDONLY | O_CLOEXEC, 0));
  if (!device.valid()) return false;
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t count = posix_calls.read(device.get(), bytes.data() + got, bytes.size() - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    got += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

int RenameNoReplace(int /*directory*/, const char* /*old_name*/, const char* /*new_name*/) {
  // POSIX has none: the caller renames by a link and an unlink.
  return ENOSYS;
}

bool FillRandom(std::span<std::uint8_t> bytes) {
  constexpr std::size_t kMostAtOnce = 256;  // getentropy's limit
  for (std::size_t at = 0; at < bytes.size(); at += kMostAtOnce) {
    const std::size_t size = std::min(kMostAtOnce, bytes.size() - at);
    if (posix_calls.getentropy(bytes.data() + at, size) != 0) {
      // A C library that has the call, on a kernel that has not.
      return errno == ENOSYS && ReadUrandom(bytes);
    }
  }
  return true;
}

const FileLockCommands kFileLockCommands{F_SETLK, F_GETLK};

uid_t EffectiveUser() { return ::geteuid(); }

bool VisitSomeNames(int directory, const std::function<void(std::string_view)>& visit) {
  // A copy of the handle, as closedir closes the one it was given.
  const int copy = posix_calls.dup(directory);
  if (copy < 0) return false;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    posix_calls.close(copy);
    return false;
  }
  // POSIX says nothing of the entries' type or of readdir's buffer: a fixed number of
  // entries bounds the work, and the C library's buffer the memory.
  bool listed = true;
  for (std::size_t count = 0; count < kMostListed; ++count) {
    errno = 0;  // readdir's only sign of a failure; the visit may set it too
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      listed = errno == 0;
      break;
    }
    visit(entry->d_name);
  }
  ::closedir(listing);
  return listed;
}

// Neither a mount nor a file's flags can be seen: a file bound over its name from
// the same file system looks like any other (another file system's shows in its
// device), and the flags show only when the open for writing fails on them.
int Status(int fd, struct stat& status, MountAndFlags& more) {
  more = {};
  return posix_calls.fstat(fd, &status) == 0 ? 0 : errno;
}

// The id Linux's user namespaces show by default, the "nobody" of most systems.
uid_t OverflowUser() { return 65534; }

// POSIX has no extended attributes: a system's own file copies them, and here a
// POSIX ACL or any other attribute of the old file is lost.
int CopyExtendedAttributes(int /*from*/, int /*to*/, bool& copied) {
  copied = false;
  return 0;
}

int OpenForLookup(int directory, const char* name) {
  return posix_calls.openat(directory, name, kDirectoryFlags, 0);
}

int Judge(int directory, const char* name, JudgedName& judged) {
  // Looked at by name: nothing is opened, so no device or FIFO is either.
  return posix_calls.fstatat(directory, name, &judged.status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Weaker than reading the link through a handle of its own: the name can be
// swapped for another link between the look and the read. It is looked at again
// after the read, and the read counts only where it is still the same link (device,
// inode, owner and change time), so that a swap must be made and undone within
// that window, by renaming the judged link away and back, which a sticky directory
// forbids to anyone but its owner.
ssize_t ReadJudgedLink(const JudgedName& judged, int directory, const char* name, char* target,
                       std::size_t size) {
  const ssize_t length = posix_calls.readlinkat(directory, name, target, size);
  if (length < 0) return length;
  struct stat again {};
  if (posix_calls.fstatat(directory, name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(again.st_mode) || !SameFile(again, judged.status) ||
      again.st_uid != judged.status.st_uid ||
      again.st_ctim.tv_sec != judged.status.st_ctim.tv_sec ||
      again.st_ctim.tv_nsec != judged.status.st_ctim.tv_nsec) {
    errno = EACCES;  // swapped since it was judged
    return -1;
  }
  return length;
}

int EnterJudgedDirectory(JudgedName& judged, int directory, const char* name, UniqueFd& entered) {
  // Opened without following a link, and only as a directory: a link or anything
  // else put in its place meanwhile fails here or at the check after.
  entered = UniqueFd(posix_calls.openat(directory, name, kDirectoryFlags | O_NOFOLLOW, 0));
  if (!entered.valid()) {
    // ELOOP, or EMLINK where O_NOFOLLOW meets a link on FreeBSD: a link now.
    return errno == ELOOP || errno == EMLINK || errno == ENOTDIR ? EACCES : errno;
  }
  struct stat status {};
  if (posix_calls.fstat(entered.get(), &status) != 0) return errno;
  return SameFile(status, judged.status) ? 0 : EACCES;
}

}  // namespace tambriol::platform::posix_system
