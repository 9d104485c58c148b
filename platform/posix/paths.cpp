/*
 * Turns a resolved DOS path into a relative host name, whose part before the last slash then tells
 * which directory to check, starting from an open base handle.
 */
#include "platform/posix/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/calls.h"

namespace tambriol::platform {
SplitName SplitPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  // Cutting before the slash would leave the directory empty, which means the base directory: "/X"
  // must give "/" and "X".
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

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
  // A removed directory still answers through its open handle, but with no links left.
  if (posix_calls.fstat(base_fd, &status) != 0 || status.st_nlink == 0) return true;
  const SplitName split = SplitPath(relative);
  if (split.directory.empty()) return false;
  // Follows links, so a link to a directory counts as one; a lookup that fails for any reason
  // counts as missing.
  return posix_calls.fstatat(base_fd, split.directory.c_str(), &status, 0) != 0 ||
         !S_ISDIR(status.st_mode);
}

}  // namespace tambriol::platform
