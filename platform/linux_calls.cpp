#include "platform/linux_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#ifdef __linux__
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/syscall.h>
#endif

namespace tambriol::platform::linux_calls {

int RenameNoReplace(int directory, const char* old_name, const char* new_name) {
#ifdef __linux__
  // Called directly, so that no C library version matters.
  constexpr unsigned kNoReplace = 1U << 0;
  if (::syscall(SYS_renameat2, directory, old_name, directory, new_name, kNoReplace) == 0) return 0;
  return errno;
#else
  (void)directory;
  (void)old_name;
  (void)new_name;
  return ENOSYS;
#endif
}

int OpenPathOnly(int directory, const char* name, int flags) {
#ifdef __linux__
  return ::openat(directory, name, O_PATH | O_CLOEXEC | flags);
#else
  return ::openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
#endif
}

bool FillRandom(std::span<std::uint8_t> bytes) {
#ifdef __linux__
  return ::getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) ==
         static_cast<ssize_t>(bytes.size());
#else
  (void)bytes;
  return false;
#endif
}

uid_t EffectiveUser() {
#ifdef __linux__
  errno = 0;
  const unsigned long user = ::getauxval(AT_EUID);
  if (errno == 0) return static_cast<uid_t>(user);
#endif
  return ::geteuid();
}

gid_t EffectiveGroup() {
#ifdef __linux__
  errno = 0;
  const unsigned long group = ::getauxval(AT_EGID);
  if (errno == 0) return static_cast<gid_t>(group);
#endif
  return ::getegid();
}

bool ListDirectory(int directory, std::vector<std::string>& names) {
#ifdef __linux__
  // getdents64 on the handle itself: no second handle and no buffer of the C library.
  alignas(8) char buffer[16384];
  constexpr std::size_t kLongestEntry = 24 + 256;
  for (;;) {
    const long count = ::syscall(SYS_getdents64, directory, buffer, sizeof buffer);
    if (count < 0) return false;
    if (count == 0) return true;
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
      std::memcpy(&length, buffer + at + offsetof(Entry, length), sizeof length);
      names.emplace_back(buffer + at + offsetof(Entry, name));
      at += length;
    }
    // The kernel fills the buffer while names are left: one that came back with room
    // for the longest entry to spare holds the rest of the directory.
    if (static_cast<std::size_t>(count) + kLongestEntry <= sizeof buffer) return true;
  }
#else
  const int copy = ::dup(directory);
  if (copy < 0) return false;
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    ::close(copy);
    return false;
  }
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  return true;
#endif
}

}  // namespace tambriol::platform::linux_calls

namespace tambriol::platform::linux_calls {

ssize_t ReadLink(int link, int directory, const char* name, char* target, std::size_t size) {
#ifdef __linux__
  // The link judged, not whatever the name means by now.
  (void)directory;
  (void)name;
  return ::readlinkat(link, "", target, size);
#else
  (void)link;
  return ::readlinkat(directory, name, target, size);
#endif
}

}  // namespace tambriol::platform::linux_calls
