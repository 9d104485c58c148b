#include "platform/posix/replacement_site.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/calls.h"
#include "platform/posix/system.h"

namespace tambriol::platform {
namespace {

// A write lock on the whole file, held for as long as this handle's open file is: only
// a handle open for writing can take one, so no mere reader can make a file look held.
void LockForWriting(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, posix_system::kFileLockCommands.set, &lock);
}

// Whether another open file holds a write lock on the handle's file: asked for a read
// lock, a reader's read lock does not stand in the way.
bool HeldForWriting(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, posix_system::kFileLockCommands.get, &lock) == 0 && lock.l_type != F_UNLCK;
}

}  // namespace

PosixReplacementSite::PosixReplacementSite(NewFilePlace place)
    : place_(std::move(place)), old_size_(static_cast<std::uint64_t>(place_.old_status.st_size)) {}

bool PosixReplacementSite::FillRandom(std::span<std::uint8_t> bytes) {
  return posix_system::FillRandom(bytes);
}

std::string PosixReplacementSite::Prefix(std::size_t suffix_length) const {
  return NewFilePrefix(place_.name, suffix_length);
}

std::string NewFilePrefix(const std::string& name, std::size_t suffix_length) {
  const std::size_t room = NAME_MAX > suffix_length ? NAME_MAX - suffix_length : 0;
  return name.substr(0, room);
}

bool RunnersOwn(const struct stat& status, uid_t state_owner) {
  const uid_t user = posix_system::EffectiveUser();
  if (!S_ISREG(status.st_mode) || status.st_uid == posix_system::OverflowUser()) return false;
  return status.st_uid == user || (user == 0 && status.st_uid == state_owner);
}

HostError PosixReplacementSite::MakeNew(std::string_view suffix, bool& taken) {
  taken = false;
  if (place_.refusal != 0) return place_.refusal;
  const struct stat& old = place_.old_status;
  // A new file of another user's cannot be given away by a run that is not root.
  const uid_t user = posix_system::EffectiveUser();
  if (user != 0 && place_.old_file.valid() && old.st_uid != user) return EPERM;
  // Made with the old mode, so that it seldom needs mending; but with no set-id bit
  // and no group write until the owner and group are known to be the old file's.
  return Make(suffix, old.st_mode & 0777 & ~static_cast<mode_t>(S_IWGRP), taken);
}

HostError PosixReplacementSite::MakeRecord(std::string_view suffix, bool& taken, bool& made) {
  made = false;
  HostError error = Make(suffix, S_IRUSR | S_IWUSR, taken);
  // Its status could not be had: whether it is still there is not known.
  if (error == 0 && made_error_ != 0) {
    error = static_cast<HostError>(made_error_);
    RemoveNew();
  }
  // Not allowed here (a directory the runner may not write): in place without one.
  if (error == static_cast<HostError>(EACCES) || error == static_cast<HostError>(EPERM)) return 0;
  made = error == 0;
  return error;
}

HostError PosixReplacementSite::Make(std::string_view suffix, mode_t mode, bool& taken) {
  taken = false;
  std::string name = Prefix(suffix.size());
  name.append(suffix);
  const int fd = posix_calls.openat(place_.directory, name.c_str(),
                                    O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) {
    taken = errno == EEXIST;
    return errno;
  }
  new_file_ = UniqueFd(fd);
  new_name_ = std::move(name);
  if (!HoldNew()) {
    RemoveNew();
    taken = true;  // another run's clean-up had it first: another name
    return EEXIST;
  }
  return 0;
}

// A run holds a write lock on its new file for as long as the file bears its new name,
// on a handle of its own that outlasts the close before the rename, so that the
// clean-up of a run that waited out the directory's lock passes it over. Only a handle
// open for writing can take a write lock, so no reader can make a file look held; a
// reader's read lock taken first only leaves it unheld.
bool PosixReplacementSite::HoldNew() {
  new_file_lock_ = UniqueFd(posix_calls.dup(new_file_.get()));
  if (!new_file_lock_.valid()) return true;  // unheld, as every file on a system that cannot lock
  LockForWriting(new_file_lock_.get());
  // Removed by such a clean-up before it was held: there is no name to go on with.
  // The status is kept: it is the new file's as made, which is read back next.
  struct stat status {};
  if (posix_calls.fstat(new_file_.get(), &status) != 0) {
    made_error_ = errno;  // reported where the status is read back
    return true;
  }
  if (status.st_nlink == 0) {
    new_name_.clear();
    return false;
  }
  made_ = status;
  made_known_ = true;
  return true;
}

HostError PosixReplacementSite::TakeOverAttributes() {
  const struct stat& old = place_.old_status;
  const int fd = new_file_.get();
  constexpr mode_t kModeBits = 07777;
  if (made_error_ != 0) return made_error_;
  struct stat made = made_;
  if (!made_known_ && posix_calls.fstat(fd, &made) != 0) return errno;
  bool changed = false;
  if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
    // The owner first: changing it clears set-id bits and file capabilities, which
    // the attributes and the mode then bring back.
    const uid_t owner = made.st_uid != old.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t group = made.st_gid != old.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (posix_calls.fchown(fd, owner, group) != 0) {
      // EINVAL: an id this user namespace cannot name, which no one here may give.
      return errno == EINVAL ? EPERM : errno;
    }
    changed = true;
  }
  if (place_.old_file.valid()) {
    bool copied = false;
    if (const int error = posix_system::CopyExtendedAttributes(place_.old_file.get(), fd, copied);
        error != 0) {
      return error;
    }
    changed = changed || copied;  // an ACL sets the group's bits
  }
  if (changed && posix_calls.fstat(fd, &made) != 0) return errno;
  const mode_t wanted = old.st_mode & kModeBits & ~static_cast<mode_t>(S_ISUID);
  if ((made.st_mode & kModeBits) == wanted) return 0;
  if (posix_calls.fchmod(fd, wanted) != 0) return errno;
  // The system drops a set-group-id bit unasked for a group the runner is not in.
  if (posix_calls.fstat(fd, &made) != 0) return errno;
  return (made.st_mode & kModeBits) == wanted ? 0 : EPERM;
}

HostError PosixReplacementSite::WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  stored = 0;
  while (stored < bytes.size()) {
    const ssize_t count =
        posix_calls.write(new_file_.get(), bytes.data() + stored, bytes.size() - stored);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return ENOSPC;  // nothing stored and nothing said would loop for ever
    stored += static_cast<std::size_t>(count);
  }
  return 0;
}

// fsync, not fdatasync: the mode and owner go to the disk with the bytes, so a full
// disk shows here, as a short write, and not at the close.
HostError PosixReplacementSite::FlushNew() {
  return posix_calls.fsync(new_file_.get()) == 0 ? 0 : errno;
}

HostError PosixReplacementSite::CloseNew() {
  // Linux releases the descriptor even when close is interrupted.
  if (posix_calls.close(new_file_.Release()) != 0 && errno != EINTR) return errno;
  return 0;
}

HostError PosixReplacementSite::RenameNewOver() {
  if (posix_calls.renameat(place_.directory, new_name_.c_str(), place_.directory,
                           place_.name.c_str()) != 0) {
    return errno;
  }
  new_name_.clear();
  new_file_lock_.Reset();  // no new file of this run's is left to hold
  return 0;
}

HostError PosixReplacementSite::FlushDirectory() {
  if (!place_.directory_flushable) return 0;
  return posix_calls.fsync(place_.directory) == 0 ? 0 : errno;
}

void PosixReplacementSite::RemoveNew() {
  new_file_.Reset();
  if (!new_name_.empty()) {
    posix_calls.unlinkat(place_.directory, new_name_.c_str(), 0);
    new_name_.clear();
  }
  new_file_lock_.Reset();
}

void PosixReplacementSite::ListSuffixes(std::size_t suffix_length,
                                        const std::function<void(std::string_view)>& visit) {
  const std::string prefix = Prefix(suffix_length);
  posix_system::VisitSomeNames(place_.directory, [&](std::string_view name) {
    if (name.starts_with(prefix)) visit(name.substr(prefix.size()));
  });
}

void PosixReplacementSite::RemoveLeftover(std::string_view suffix) {
  std::string name = Prefix(suffix.size());
  name.append(suffix);
  RemoveIfRunnersOwn(place_.directory, name, place_.old_status.st_uid);
}

bool RemoveIfRunnersOwn(int directory, const std::string& name, uid_t state_owner) {
  // Judged on the file itself, opened without following a link, blocking on a FIFO or
  // taking a terminal: only a file the runner made, that no live run holds.
  const UniqueFd fd(posix_calls.openat(
      directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct stat status {};
  if (!fd.valid() || posix_calls.fstat(fd.get(), &status) != 0 ||
      !RunnersOwn(status, state_owner) || HeldForWriting(fd.get())) {
    return false;
  }
  return RemoveIfStillTheFile(directory, name, status);
}

bool RemoveIfStillTheFile(int directory, const std::string& name, const struct stat& status) {
  struct stat now {};
  if (posix_calls.fstatat(directory, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != status.st_dev || now.st_ino != status.st_ino) {
    return false;
  }
  return posix_calls.unlinkat(directory, name.c_str(), 0) == 0;
}

InPlaceFile* PosixReplacementSite::InPlace(HostError making_error) {
  // Only a run that is not root, on a file it already holds open for writing, and
  // only for want of permission: a full disk stays a full disk.
  const bool refused = making_error == static_cast<HostError>(EACCES) ||
                       making_error == static_cast<HostError>(EPERM);
  if (!refused || !place_.old_file.valid() || posix_system::EffectiveUser() == 0) return nullptr;
  // A second name may be a link that another user planted to a file of the runner's
  // (with fs.protected_hardlinks=0): written through, it would change that file. It
  // is refused as the new file was, before the log's rename.
  const struct stat& old = place_.old_status;
  if (!S_ISREG(old.st_mode) || old.st_nlink != 1) return nullptr;
  return this;
}

HostError PosixReplacementSite::OpenOldForReading() {
  const int fd = posix_calls.openat(place_.directory, place_.name.c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  UniqueFd reader(fd);
  struct stat status {};
  if (posix_calls.fstat(fd, &status) != 0) return errno;
  const struct stat& old = place_.old_status;
  // The name given to another file meanwhile.
  if (status.st_dev != old.st_dev || status.st_ino != old.st_ino) return EACCES;
  old_reader_ = std::move(reader);
  return 0;
}

HostError PosixReplacementSite::ReadAt(std::span<std::uint8_t> buffer, std::uint64_t offset,
                                       std::size_t& got) {
  got = 0;
  if (!old_reader_.valid()) {
    if (const HostError error = OpenOldForReading(); error != 0) return error;
  }
  for (;;) {
    const ssize_t count = posix_calls.pread(old_reader_.get(), buffer.data(), buffer.size(),
                                            static_cast<off_t>(offset));
    if (count >= 0) {
      got = static_cast<std::size_t>(count);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

std::uint64_t PosixReplacementSite::Size() const { return old_size_; }

HostError PosixReplacementSite::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                        std::size_t& stored) {
  stored = 0;
  while (stored < bytes.size()) {
    const ssize_t count =
        posix_calls.pwrite(place_.old_file.get(), bytes.data() + stored, bytes.size() - stored,
                           static_cast<off_t>(offset + stored));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return ENOSPC;
    stored += static_cast<std::size_t>(count);
  }
  if (offset + stored > old_size_) old_size_ = offset + stored;
  return 0;
}

HostError PosixReplacementSite::Cut(std::uint64_t length) {
  if (posix_calls.ftruncate(place_.old_file.get(), static_cast<off_t>(length)) != 0) return errno;
  old_size_ = length;
  return 0;
}

HostError PosixReplacementSite::Flush() {
  return posix_calls.fsync(place_.old_file.get()) == 0 ? 0 : errno;
}

HostError PosixReplacementSite::Close() {
  old_reader_.Reset();
  // Linux releases the descriptor even when close is interrupted.
  if (posix_calls.close(place_.old_file.Release()) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace tambriol::platform
