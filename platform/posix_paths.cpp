#include "platform/posix_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tambriol::platform {
namespace {

// The kernel gives up after as many links in one lookup; so do we.
constexpr int kMaxLinkHops = 40;

struct SplitName {
  std::string directory;  // empty: the base directory itself
  std::string name;
};

SplitName Split(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// A directory opened for reading can be flushed; one we may only search cannot,
// but the file in it can still be replaced.
int OpenDirectory(int base_fd, const std::string& directory, FileLocation& location) {
  const char* name = directory.empty() ? "." : directory.c_str();
  int fd = ::openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  location.directory_flushable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::openat(base_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  location.directory = UniqueFd(fd);
  return 0;
}

}  // namespace

std::optional<std::string> PathInWorkingDirectory(std::string_view resolved_path) {
  if (resolved_path.size() < 3 || (resolved_path[0] != 'C' && resolved_path[0] != 'c') ||
      resolved_path[1] != ':' || (resolved_path[2] != '\\' && resolved_path[2] != '/')) {
    return std::nullopt;
  }
  std::string relative(resolved_path.substr(3));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  if (relative.empty()) relative = ".";
  return relative;
}

bool DirectoryOfPathMissing(int base_fd, const std::string& relative) {
  struct stat status {};
  if (::fstat(base_fd, &status) != 0 || status.st_nlink == 0) return true;
  const SplitName split = Split(relative);
  if (split.directory.empty()) return false;
  return ::fstatat(base_fd, split.directory.c_str(), &status, 0) != 0 || !S_ISDIR(status.st_mode);
}

int LocateFinalTarget(int base_fd, const std::string& relative, FileLocation& location) {
  SplitName split = Split(relative);
  if (const int error = OpenDirectory(base_fd, split.directory, location); error != 0) return error;
  location.name = std::move(split.name);
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    char target[PATH_MAX];
    const ssize_t length =
        ::readlinkat(location.directory.get(), location.name.c_str(), target, sizeof target);
    if (length < 0) {
      // Not a link (EINVAL), or nothing there yet: this is the final name.
      if (errno == EINVAL || errno == ENOENT) return location.name.empty() ? EISDIR : 0;
      return errno;
    }
    if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
    // A relative link is taken from the directory that holds it.
    split = Split(std::string(target, static_cast<std::size_t>(length)));
    FileLocation next;
    if (const int error = OpenDirectory(location.directory.get(), split.directory, next);
        error != 0) {
      return error;
    }
    next.name = std::move(split.name);
    location = std::move(next);
  }
  return ELOOP;
}

}  // namespace tambriol::platform
