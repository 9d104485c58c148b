// Linux's own calls for the POSIX host: the no-replace rename, random bits and the
// listing straight from the kernel, the user from the auxiliary vector, names
// judged on handles that open nothing (O_PATH), a file's mount and flags with its
// status (statx), and extended attributes.

#ifndef __linux__
#error "posix/linux/system.cpp is for Linux: choose another system's file in CMake"
#endif

#include "platform/posix/system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/calls.h"

namespace tambriol::platform {

// Called directly, so that no C library version matters.
constinit LinuxCalls linux_own_calls = {
    .renameat2 =
        [](int old_directory, const char* old_name, int new_directory, const char* new_name,
           unsigned flags) {
          return ::syscall(SYS_renameat2, old_directory, old_name, new_directory, new_name, flags);
        },
    .getrandom = [](void* buffer, std::size_t size,
                    unsigned flags) { return ::syscall(SYS_getrandom, buffer, size, flags); },
    .getdents64 = [](int fd, void* buffer,
                     std::size_t size) { return ::syscall(SYS_getdents64, fd, buffer, size); },
    .statx =
        [](int directory, const char* name, int flags, unsigned mask, struct statx* status) {
          return ::syscall(SYS_statx, directory, name, flags, mask, status);
        },
    .flistxattr = [](int fd, char* names,
                     std::size_t size) { return ::syscall(SYS_flistxattr, fd, names, size); },
    .fgetxattr = [](int fd, const char* name, void* value,
                    std::size_t size) { return ::syscall(SYS_fgetxattr, fd, name, value, size); },
    .fsetxattr = [](int fd, const char* name, const void* value, std::size_t size,
                    int flags) { return ::syscall(SYS_fsetxattr, fd, name, value, size, flags); },
};

}  // namespace tambriol::platform

namespace tambriol::platform::posix_system {
namespace {

// Only for names that are no link of the directory's own ("." and "/").
int OpenPathOnly(int directory, const char* name, int flags) {
  return posix_calls.openat(directory, name, O_PATH | O_CLOEXEC | flags, 0);
}

struct timespec Time(const struct statx_timestamp& time) {
  struct timespec converted {};
  converted.tv_sec = static_cast<time_t>(time.tv_sec);
  converted.tv_nsec = static_cast<decltype(converted.tv_nsec)>(time.tv_nsec);
  return converted;
}

void Convert(const struct statx& got, struct stat& status) {
  status = {};
  status.st_dev = makedev(got.stx_dev_major, got.stx_dev_minor);
  status.st_ino = static_cast<ino_t>(got.stx_ino);
  status.st_mode = got.stx_mode;
  status.st_nlink = static_cast<nlink_t>(got.stx_nlink);
  status.st_uid = got.stx_uid;
  status.st_gid = got.stx_gid;
  status.st_rdev = makedev(got.stx_rdev_major, got.stx_rdev_minor);
  status.st_size = static_cast<off_t>(got.stx_size);
  status.st_blksize = static_cast<blksize_t>(got.stx_blksize);
  status.st_blocks = static_cast<blkcnt_t>(got.stx_blocks);
  status.st_atim = Time(got.stx_atime);
  status.st_mtim = Time(got.stx_mtime);
  status.st_ctim = Time(got.stx_ctime);
}

// The owner's ACL and the user's own names always; the security module's and the
// privileged ones only where the runner may set them. File capabilities never: like
// the set-user-id bit, they would hand a planted program's privileges to the new file.
bool CopiedAlways(std::string_view name) {
  return name == "system.posix_acl_access" || name.starts_with("user.");
}
bool CopiedWherePermitted(std::string_view name) {
  return (name.starts_with("security.") && name != "security.capability") ||
         name.starts_with("trusted.");
}
bool NotPermitted(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

// The names of `fd`'s extended attributes, each ended by a zero byte: 0, or errno.
int ListAttributes(int fd, std::vector<char>& names) {
  // Nearly always none: one call into a buffer that holds the usual few.
  std::array<char, 1024> first{};
  const long count = linux_own_calls.flistxattr(fd, first.data(), first.size());
  if (count >= 0) {
    names.assign(first.begin(), first.begin() + count);
    return 0;
  }
  for (;;) {
    if (errno != ERANGE) return errno == ENOTSUP ? 0 : errno;  // a file system without any
    const long needed = linux_own_calls.flistxattr(fd, nullptr, 0);
    if (needed < 0) return errno;
    names.resize(static_cast<std::size_t>(needed));
    const long listed = linux_own_calls.flistxattr(fd, names.data(), names.size());
    if (listed >= 0) {
      names.resize(static_cast<std::size_t>(listed));
      return 0;
    }
  }
}

}  // namespace

int RenameNoReplace(int directory, const char* old_name, const char* new_name) {
  constexpr unsigned kNoReplace = 1U << 0;
  if (linux_own_calls.renameat2(directory, old_name, directory, new_name, kNoReplace) == 0)
    return 0;
  return errno;
}

bool FillRandom(std::span<std::uint8_t> bytes) {
  return linux_own_calls.getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) ==
         static_cast<long>(bytes.size());
}

const FileLockCommands kFileLockCommands{F_OFD_SETLK, F_OFD_GETLK};

uid_t EffectiveUser() {
  // The kernel has told us already: no system call.
  errno = 0;
  const unsigned long user = ::getauxval(AT_EUID);
  if (errno == 0) return static_cast<uid_t>(user);
  return ::geteuid();
}

bool VisitSomeNames(int directory, const std::function<void(std::string_view)>& visit) {
  // One getdents64 on the handle itself, into one small buffer on the stack, whatever
  // the directory holds (a second handle or the C library's buffer would cost more for
  // nothing). The kernel's work grows with the buffer: 2 KiB (about 36 leftovers' names,
  // or 64 of the archives') keeps a crowded directory's run within a few microseconds
  // of an empty one's, and the leftovers it reaches go, so the next run reaches on.
  alignas(8) char buffer[2048];
  const long count = linux_own_calls.getdents64(directory, buffer, sizeof buffer);
  if (count < 0) return false;
  for (long at = 0; at < count;) {
    struct Entry {
      ino64_t inode;
      off64_t offset;
      unsigned short length;
      unsigned char type;
      char name[1];
    };
    // Read by copy, not through a cast: to the compiler the buffer is bytes, which a
    // strict-alignment machine (armhf) may not take for the struct.
    unsigned short length = 0;
    unsigned char type = 0;
    std::memcpy(&length, buffer + at + offsetof(Entry, length), sizeof length);
    std::memcpy(&type, buffer + at + offsetof(Entry, type), sizeof type);
    // A file system that does not say gives DT_UNKNOWN: judged later, on the file.
    if (type == DT_REG || type == DT_UNKNOWN) visit(buffer + at + offsetof(Entry, name));
    at += length;
  }
  return true;
}

int Status(int fd, struct stat& status, MountAndFlags& more) {
  more = {};
  struct statx got {};
  if (linux_own_calls.statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &got) != 0) {
    // A kernel before statx, or a sandbox that refuses it: the status alone.
    if (errno != ENOSYS && errno != EPERM) return errno;
    return posix_calls.fstat(fd, &status) == 0 ? 0 : errno;
  }
  Convert(got, status);
  if ((got.stx_mask & STATX_MNT_ID) != 0) more.mount = got.stx_mnt_id;
  constexpr std::uint64_t kUnchangeable = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  more.unchangeable = (got.stx_attributes & got.stx_attributes_mask & kUnchangeable) != 0;
  return 0;
}

uid_t OverflowUser() {
  static const uid_t overflow = [] {
    constexpr uid_t kDefault = 65534;
    const UniqueFd fd(
        posix_calls.openat(AT_FDCWD, "/proc/sys/fs/overflowuid", O_RDONLY | O_CLOEXEC, 0));
    std::array<char, 16> text{};
    const ssize_t count = fd.valid() ? posix_calls.read(fd.get(), text.data(), text.size()) : -1;
    if (count <= 0) return kDefault;
    uid_t value = 0;
    ssize_t at = 0;
    for (; at < count && text[at] >= '0' && text[at] <= '9'; ++at) {
      value = value * 10 + static_cast<uid_t>(text[at] - '0');
    }
    return at > 0 ? value : kDefault;
  }();
  return overflow;
}

int CopyExtendedAttributes(int from, int to, bool& copied) {
  copied = false;
  std::vector<char> names;
  if (const int error = ListAttributes(from, names); error != 0) return error;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string_view name(names.data() + at);
    at += name.size() + 1;
    const bool always = CopiedAlways(name);
    if (!always && !CopiedWherePermitted(name)) continue;  // a file system's own
    constexpr std::size_t kLargestValue = 65536;           // the kernel's limit
    value.resize(kLargestValue);
    const long size = linux_own_calls.fgetxattr(from, name.data(), value.data(), value.size());
    if (size < 0) {
      if (errno == ENODATA || (!always && NotPermitted(errno))) continue;  // gone, or not ours
      return errno;
    }
    if (linux_own_calls.fsetxattr(to, name.data(), value.data(), static_cast<std::size_t>(size),
                                  0) != 0) {
      if (!always && NotPermitted(errno)) continue;
      return errno;
    }
    copied = true;
  }
  return 0;
}

int OpenForLookup(int directory, const char* name) {
  return OpenPathOnly(directory, name, O_DIRECTORY);
}

int Judge(int directory, const char* name, JudgedName& judged) {
  // A handle of the name itself, a link included: it opens no device and blocks on
  // no FIFO, and what it names cannot be swapped under it.
  judged.handle = UniqueFd(OpenPathOnly(directory, name, O_NOFOLLOW));
  if (!judged.handle.valid()) return errno;
  return posix_calls.fstat(judged.handle.get(), &judged.status) == 0 ? 0 : errno;
}

ssize_t ReadJudgedLink(const JudgedName& judged, int /*directory*/, const char* /*name*/,
                       char* target, std::size_t size) {
  // The link judged, not whatever the name means by now.
  return posix_calls.readlinkat(judged.handle.get(), "", target, size);
}

int EnterJudgedDirectory(JudgedName& judged, int /*directory*/, const char* /*name*/,
                         UniqueFd& entered) {
  entered = std::move(judged.handle);
  return 0;
}

}  // namespace tambriol::platform::posix_system
