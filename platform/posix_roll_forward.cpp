#include "platform/posix_roll_forward.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <optional>

#include "platform/posix_calls.h"
#include "platform/posix_replacement_site.h"
#include "platform/posix_system.h"
#include "platform/posix_unique_fd.h"
#include "platform/replacement.h"
#include "platform/roll_forward.h"

namespace tambriol::platform {
namespace {

// A made-ready state file is one state: a few dozen bytes.
constexpr std::size_t kLongestPrepared = 256;

}  // namespace

bool RollForward(int directory, const std::string& name, const struct stat& state) {
  const std::string suffix = NewFileSuffix(PreparedNameOf(state));
  const std::string prepared = NewFilePrefix(name, suffix.size()) + suffix;
  // Not there: the common case, one call.
  const UniqueFd fd(posix_calls.openat(
      directory, prepared.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (!fd.valid()) return false;
  struct stat status {};
  // Only a file of this user's own, with no other name, that no live run holds.
  if (posix_calls.fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != posix_system::EffectiveUser() || status.st_nlink != 1 ||
      posix_calls.flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return false;
  }
  std::array<char, kLongestPrepared> bytes{};
  const ssize_t count = posix_calls.read(fd.get(), bytes.data(), bytes.size());
  const std::optional<std::string> archive =
      count > 0
          ? ArchiveNameOfState(std::string_view(bytes.data(), static_cast<std::size_t>(count)))
          : std::nullopt;
  struct stat archived {};
  if (archive &&
      posix_calls.fstatat(directory, archive->c_str(), &archived, AT_SYMLINK_NOFOLLOW) == 0) {
    // Still under a second name: a rename by link was cut, which the run's own rename
    // completes; the state then follows as in any run. But a second name that is the
    // one such a completion moves the log's old name to is all a completion cut short
    // leaves: the rename is whole once that name is gone.
    if (archived.st_nlink > 1 &&
        (archived.st_nlink != 2 ||
         !RemoveIfStillTheFile(directory, AsideNameOf(*archive, archived), archived))) {
      return false;
    }
    // The log was renamed: the state file takes what the cut run made ready for it.
    if (posix_calls.renameat(directory, prepared.c_str(), directory, name.c_str()) == 0) {
      posix_calls.fsync(directory);
      return true;
    }
    return false;
  }
  // Cut before its rename of the log: what it made ready is not wanted.
  RemoveIfStillTheFile(directory, prepared, status);
  return false;
}

std::string AsideNameOf(const std::string& archive, const struct stat& archived) {
  const std::string suffix =
      NewFileSuffix(PreparedNameBits(archived.st_dev, archived.st_ino, 0, 0, 0));
  return NewFilePrefix(archive, suffix.size()) + suffix;
}

}  // namespace tambriol::platform
