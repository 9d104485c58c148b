#include "platform/posix_new_file.h"

#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/linux_calls.h"

namespace tambriol::platform {
namespace {

constexpr int kNameAttempts = 100;

// Random bits, so that no run's leftover, and no name another user guessed, can
// stand in the way; the clock where the kernel gives none.
std::uint64_t RandomBits() {
  std::array<std::uint8_t, 8> bytes{};
  if (linux_calls::FillRandom(bytes)) {
    std::uint64_t bits = 0;
    for (const std::uint8_t byte : bytes) bits = bits << 8 | byte;
    return bits;
  }
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
         static_cast<std::uint64_t>(now.tv_sec) ^ reinterpret_cast<std::uintptr_t>(&now);
}

std::string NewFileName(const std::string& name, std::uint64_t bits) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
  const std::string suffix = std::string(".tmp-") + digits;
  // Keep the name within the file system's limit by shortening the old name's part.
  const std::size_t room = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
  return name.substr(0, room) + suffix;
}

}  // namespace

std::string NewFilePrefix(const std::string& name) {
  const std::string example = NewFileName(name, 0);
  return example.substr(0, example.size() - 16);  // without the random digits
}

PosixNewFile::PosixNewFile(NewFilePlace place) : place_(std::move(place)) {}

PosixNewFile::~PosixNewFile() { Abandon(); }

HostError PosixNewFile::Make() {
  written_ = 0;
  const HostError error = MakeBeside();
  if (error == 0 || !MayWriteInPlace(error)) return error;
  in_place_ = true;
  return 0;
}

bool PosixNewFile::MayWriteInPlace(HostError error) const {
  // Only a run that is not root, on a file it already holds open for writing, and
  // only for want of permission: a full disk stays a full disk.
  const bool refused =
      error == static_cast<HostError>(EACCES) || error == static_cast<HostError>(EPERM);
  return refused && place_.old_file.valid() && linux_calls::EffectiveUser() != 0;
}

HostError PosixNewFile::MakeBeside() {
  const struct stat& old = place_.old_status;
  const uid_t user = linux_calls::EffectiveUser();
  // A new file of another user's cannot be given away by a run that is not root.
  if (user != 0 && place_.old_file.valid() && old.st_uid != user) return EPERM;
  if (place_.clear_leftovers) ClearLeftovers();

  std::uint64_t bits = RandomBits();
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt, ++bits) {
    new_name_ = NewFileName(place_.name, bits);
    fd = ::openat(place_.directory, new_name_.c_str(),
                  O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int error = errno;
    new_name_.clear();
    return error;
  }
  new_file_ = UniqueFd(fd);
  // The owner first: changing it may clear set-id bits that the mode then restores.
  // Skipped where the new file has them already.
  const bool owner_right = old.st_uid == user && place_.new_file_group != static_cast<gid_t>(-1) &&
                           old.st_gid == place_.new_file_group;
  if (!owner_right && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    const int error = errno;
    Abandon();
    return error;
  }
  if ((old.st_mode & 07777) != (S_IRUSR | S_IWUSR) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    const int error = errno;
    Abandon();
    return error;
  }
  return 0;
}

void PosixNewFile::ClearLeftovers() {
  place_.clear_leftovers = false;
  std::vector<std::string> names;
  if (!linux_calls::ListDirectory(place_.directory, names)) return;
  const std::string prefix = NewFilePrefix(place_.name);
  for (const std::string& name : names) {
    // Never a directory: unlinkat without AT_REMOVEDIR refuses one.
    if (name.starts_with(prefix)) ::unlinkat(place_.directory, name.c_str(), 0);
  }
}

HostError PosixNewFile::Write(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  stored = 0;
  while (stored < bytes.size()) {
    const ssize_t count =
        in_place_ ? ::pwrite(place_.old_file.get(), bytes.data() + stored, bytes.size() - stored,
                             written_ + static_cast<off_t>(stored))
                  : ::write(new_file_.get(), bytes.data() + stored, bytes.size() - stored);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return ENOSPC;  // nothing stored and nothing said would loop for ever
    stored += static_cast<std::size_t>(count);
  }
  written_ += static_cast<off_t>(stored);
  return 0;
}

// fsync, not fdatasync: the mode and owner go to the disk with the bytes, so a full
// disk shows here, as a short write, and not at the close.
HostError PosixNewFile::MakeDurable() {
  if (in_place_) {
    // Never emptied first: the old tail goes only once the new bytes are over it.
    if (::ftruncate(place_.old_file.get(), written_) != 0) return errno;
    return ::fsync(place_.old_file.get()) == 0 ? 0 : errno;
  }
  return ::fsync(new_file_.get()) == 0 ? 0 : errno;
}

NewFile::Placed PosixNewFile::PutInPlace() {
  Placed placed;
  if (in_place_) {
    placed.replaced = true;
    // Linux releases the descriptor even when close is interrupted.
    if (::close(place_.old_file.Release()) != 0 && errno != EINTR) placed.error = errno;
    return placed;
  }
  if (::close(new_file_.Release()) != 0 && errno != EINTR) {
    placed.error = errno;
    Abandon();
    return placed;
  }
  if (::renameat(place_.directory, new_name_.c_str(), place_.directory, place_.name.c_str()) != 0) {
    placed.error = errno;
    Abandon();
    return placed;
  }
  new_name_.clear();
  placed.replaced = true;
  if (place_.directory_flushable && ::fsync(place_.directory) != 0) placed.error = errno;
  return placed;
}

void PosixNewFile::Abandon() {
  new_file_.Reset();
  if (!new_name_.empty()) {
    ::unlinkat(place_.directory, new_name_.c_str(), 0);
    new_name_.clear();
  }
}

}  // namespace tambriol::platform
