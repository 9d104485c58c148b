#include "platform/posix_file_replacement.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace tambriol::platform {
namespace {

// Each new file of this process gets its own number; with the process id the name
// is unique unless a crashed run of the same pid left one, and then the next is tried.
std::atomic<unsigned> new_file_counter{0};
constexpr int kNameAttempts = 100;

std::string NewFileName(const std::string& name) {
  const std::string suffix =
      ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(new_file_counter.fetch_add(1));
  // Keep the name within the file system's limit by shortening the old name's part.
  const std::size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
  return name.substr(0, room) + suffix;
}

}  // namespace

FileReplacement::FileReplacement(FileLocation location, mode_t mode, uid_t owner, gid_t group)
    : location_(std::move(location)), mode_(mode), owner_(owner), group_(group) {}

FileReplacement::~FileReplacement() { Abandon(); }

int FileReplacement::Begin() {
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    new_name_ = NewFileName(location_.name);
    fd = ::openat(location_.directory.get(), new_name_.c_str(),
                  O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    new_name_.clear();
    return error;
  }
  new_file_ = UniqueFd(fd);
  flushed_ = false;
  // The owner first: changing it may clear set-id bits that the mode then restores.
  // Only a privileged process may give a file away, so that failure is accepted.
  [[maybe_unused]] const int owner_kept = ::fchown(fd, owner_, group_);
  if (::fchmod(fd, mode_ & 07777) != 0) {
    const int error = errno;
    Abandon();
    return error;
  }
  return 0;
}

FileReplacement::WriteOutcome FileReplacement::Write(std::span<const std::uint8_t> bytes) {
  WriteOutcome outcome;
  while (outcome.stored < bytes.size()) {
    const ssize_t written =
        ::write(new_file_.get(), bytes.data() + outcome.stored, bytes.size() - outcome.stored);
    if (written < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      return outcome;
    }
    outcome.stored += static_cast<std::size_t>(written);
  }
  // fsync, not fdatasync: the mode and owner go to the disk with the bytes, so a
  // full disk shows here, as a short write, and not at the close.
  if (::fsync(new_file_.get()) != 0) {
    // Bytes that never reach the disk were not stored.
    outcome.error = errno;
    outcome.stored = 0;
    return outcome;
  }
  flushed_ = true;
  return outcome;
}

FileReplacement::CommitOutcome FileReplacement::Commit() {
  CommitOutcome outcome;
  // A new file that got no bytes has not been flushed yet.
  if (!flushed_ && ::fsync(new_file_.get()) != 0) {
    outcome.error = errno;
    Abandon();
    return outcome;
  }
  // Linux releases the descriptor even when close is interrupted.
  if (::close(new_file_.Release()) != 0 && errno != EINTR) {
    outcome.error = errno;
    Abandon();
    return outcome;
  }
  if (::renameat(location_.directory.get(), new_name_.c_str(), location_.directory.get(),
                 location_.name.c_str()) != 0) {
    outcome.error = errno;
    Abandon();
    return outcome;
  }
  new_name_.clear();
  outcome.replaced = true;
  if (location_.directory_flushable && ::fsync(location_.directory.get()) != 0) {
    outcome.error = errno;
  }
  return outcome;
}

void FileReplacement::Abandon() {
  new_file_.Reset();
  if (!new_name_.empty()) {
    ::unlinkat(location_.directory.get(), new_name_.c_str(), 0);
    new_name_.clear();
  }
}

}  // namespace tambriol::platform
