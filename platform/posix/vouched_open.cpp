#include "platform/posix/vouched_open.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/posix/calls.h"
#include "platform/posix/system.h"

namespace tambriol::platform {
namespace {

// The kernel gives up after as many links in one lookup; so do we.
constexpr int kMaxLinkHops = 40;
constexpr mode_t kNewFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
// A FIFO must not block the open, a terminal must not become ours.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens the last name and checks that it is a regular file (and, after a walk, the
// very file that was judged).
int OpenFinal(int directory, const std::string& name, int access, const struct stat* judged,
              VouchedFile& file) {
  file.fd =
      UniqueFd(posix_calls.openat(directory, name.c_str(), access | kOpenFlags, kNewFileMode));
  if (!file.fd.valid()) {
    file.denied = errno == EACCES || errno == EPERM;
    // A socket, a FIFO that no one reads, a directory: not a file.
    return errno == ENXIO || errno == EISDIR ? EACCES : errno;
  }
  if (const int error = posix_system::Status(file.fd.get(), file.status, file.more); error != 0) {
    return error;
  }
  if (!S_ISREG(file.status.st_mode)) return EACCES;
  if (judged != nullptr &&
      (judged->st_dev != file.status.st_dev || judged->st_ino != file.status.st_ino)) {
    return EACCES;  // swapped since it was judged
  }
  file.name = name;
  return 0;
}

std::deque<std::string> Components(const std::string& path) {
  std::deque<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) components.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

// Walks `relative` one name at a time, each judged before it is gone through,
// following links that are vouched for.
int Walk(int base, const std::string& relative, int access, VouchedFile& file) {
  const uid_t user = posix_system::EffectiveUser();
  std::deque<std::string> pending = Components(relative);
  std::vector<uid_t> link_owners;
  UniqueFd directory;  // not valid: the base
  int hops = 0;
  // The file's own name is a link: whatever its target lacks (a directory on the way,
  // an end to the links), it leads nowhere, and is refused as a dangling link is.
  bool name_was_link = false;
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    const bool last = pending.empty();
    const int at = directory.valid() ? directory.get() : base;
    posix_system::JudgedName judged;
    if (const int error = posix_system::Judge(at, name.c_str(), judged); error != 0) {
      if (error == ENOENT && last && !link_owners.empty()) return EACCES;  // dangling
      return name_was_link && (error == ENOENT || error == ENOTDIR) ? EACCES : error;
    }
    const struct stat& status = judged.status;
    if (S_ISLNK(status.st_mode)) {
      name_was_link = name_was_link || last;
      if (++hops > kMaxLinkHops) return name_was_link ? EACCES : ELOOP;
      char target[PATH_MAX];
      const ssize_t length =
          posix_system::ReadJudgedLink(judged, at, name.c_str(), target, sizeof target);
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) == sizeof target) return ENAMETOOLONG;
      link_owners.push_back(status.st_uid);
      const std::string link_target(target, static_cast<std::size_t>(length));
      std::deque<std::string> next = Components(link_target);
      pending.insert(pending.begin(), next.begin(), next.end());
      if (!link_target.empty() && link_target[0] == '/') {
        directory = UniqueFd(posix_system::OpenForLookup(AT_FDCWD, "/"));
        if (!directory.valid()) return errno;
      }
      if (pending.empty()) return EACCES;  // a link to nothing
      continue;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) return name_was_link ? EACCES : ENOTDIR;
      UniqueFd entered;
      if (const int error = posix_system::EnterJudgedDirectory(judged, at, name.c_str(), entered);
          error != 0) {
        return error;
      }
      directory = std::move(entered);
      continue;
    }
    if (!S_ISREG(status.st_mode)) return EACCES;
    // A new file is made only by its own name, never through a link.
    if ((access & O_CREAT) != 0) return EEXIST;
    for (const uid_t owner : link_owners) {
      // The overflow id stands for any owner this user namespace cannot name.
      if (owner == posix_system::OverflowUser()) return EACCES;
      if (owner != 0 && owner != user && owner != status.st_uid) return EACCES;
    }
    const int error = OpenFinal(at, name, access, &status, file);
    if (error == 0) file.directory = std::move(directory);
    return error;
  }
  return ENOENT;
}

}  // namespace

int OpenVouched(int base, const std::string& relative, int access, VouchedFile& file) {
  // A name of the base directory itself: one open, and a walk only when it is a link.
  if (relative.find('/') == std::string::npos) {
    const int error = OpenFinal(base, relative, access, nullptr, file);
    // A link: ELOOP, or EMLINK where O_NOFOLLOW meets one on FreeBSD.
    if (error != ELOOP && error != EMLINK) return error;
    file = VouchedFile{};
  }
  return Walk(base, relative, access, file);
}

bool ReopenForReading(UniqueFd& directory) {
  UniqueFd readable(
      posix_calls.openat(directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!readable.valid()) return false;
  directory = std::move(readable);
  return true;
}

}  // namespace tambriol::platform
