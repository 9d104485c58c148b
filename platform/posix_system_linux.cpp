// Linux's own calls for the POSIX host: the no-replace rename, random bits and the
// listing straight from the kernel, the user from the auxiliary vector, and names
// judged on handles that open nothing (O_PATH).

#ifndef __linux__
#error "posix_system_linux.cpp is for Linux: choose another system's file in CMake"
#endif

#include <dirent.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/posix_calls.h"
#include "platform/posix_system.h"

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
};

}  // namespace tambriol::platform

namespace tambriol::platform::posix_system {
namespace {

// Only for names that are no link of the directory's own ("." and "/").
int OpenPathOnly(int directory, const char* name, int flags) {
  return posix_calls.openat(directory, name, O_PATH | O_CLOEXEC | flags, 0);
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

uid_t EffectiveUser() {
  // The kernel has told us already: no system call.
  errno = 0;
  const unsigned long user = ::getauxval(AT_EUID);
  if (errno == 0) return static_cast<uid_t>(user);
  return ::geteuid();
}

gid_t EffectiveGroup() {
  errno = 0;
  const unsigned long group = ::getauxval(AT_EGID);
  if (errno == 0) return static_cast<gid_t>(group);
  return ::getegid();
}

bool VisitSomeNames(int directory, const std::function<void(std::string_view)>& visit) {
  // One getdents64 on the handle itself, into one buffer on the stack: a few hundred
  // names at most, in one call, whatever the directory holds (a second handle or the C
  // library's buffer would cost more for nothing).
  alignas(8) char buffer[16384];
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
