#include "platform/posix_file_requests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/file_handles.h"
#include "platform/posix_paths.h"

namespace tambriol::platform {
namespace {

// The kernel's flag for renameat2, called directly so that no C library version matters.
constexpr unsigned kRenameNoReplace = 1U << 0;
constexpr std::size_t kMaxTransfer = 0xFFFF;  // CX is 16 bits

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// A write that these stop has found the disk full: its short count says so.
bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

PosixFileRequests::PosixFileRequests(const InterruptVectors& vectors)
    : failures_(vectors), working_directory_(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

bool PosixFileRequests::WorkingDirectoryExists() const {
  struct stat status {};
  return working_directory_.valid() && ::fstat(working_directory_.get(), &status) == 0 &&
         status.st_nlink > 0;
}

DosResult PosixFileRequests::Open(const std::string& path, Access access) {
  const std::optional<std::string> relative = PathInWorkingDirectory(path);
  if (!relative || !working_directory_.valid()) return failures_.Fail(dos_error::kPathNotFound);
  const int wd = working_directory_.get();
  const int flags = (access == Access::kReadOnly ? O_RDONLY : O_WRONLY) | O_CLOEXEC | O_NOCTTY;
  // Opening for writing too, so that the refusals are exactly those of the system.
  UniqueFd fd(::openat(wd, relative->c_str(), flags));
  if (!fd.valid()) {
    const int error = errno;
    return FailErrno(error, FileRequest::kOpen,
                     error == ENOENT && DirectoryOfPathMissing(wd, *relative));
  }
  if (access == Access::kReadOnly) {
    OpenFile file;
    file.access = Access::kReadOnly;
    file.fd = std::move(fd);
    return AddHandle(std::move(file));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return FailErrno(errno, FileRequest::kOpen);
  if ((status.st_mode & kAnyWriteBit) == 0) return failures_.Fail(dos_error::kAccessDenied);
  return AddWriter(*relative, status.st_mode, status.st_uid, status.st_gid);
}

DosResult PosixFileRequests::Create(const std::string& path) {
  const std::optional<std::string> relative = PathInWorkingDirectory(path);
  if (!relative || !working_directory_.valid()) return failures_.Fail(dos_error::kPathNotFound);
  const int wd = working_directory_.get();
  // Looked at before the file is emptied: a read-only file keeps its contents.
  struct stat status {};
  if (::fstatat(wd, relative->c_str(), &status, 0) == 0 && (status.st_mode & kAnyWriteBit) == 0) {
    return failures_.Fail(dos_error::kAccessDenied);
  }
  const UniqueFd fd(::openat(wd, relative->c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                             S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
  if (!fd.valid()) {
    const int error = errno;
    return FailErrno(error, FileRequest::kCreate,
                     error == ENOENT && DirectoryOfPathMissing(wd, *relative));
  }
  if (::fstat(fd.get(), &status) != 0) return FailErrno(errno, FileRequest::kCreate);
  return AddWriter(*relative, status.st_mode, status.st_uid, status.st_gid);
}

DosResult PosixFileRequests::AddWriter(const std::string& relative, mode_t mode, uid_t owner,
                                       gid_t group) {
  FileLocation location;
  if (const int error = LocateFinalTarget(working_directory_.get(), relative, location);
      error != 0) {
    return FailErrno(error, FileRequest::kOpen);
  }
  OpenFile file;
  file.access = Access::kWriteOnly;
  file.replacement = std::make_unique<FileReplacement>(std::move(location), mode, owner, group);
  return AddHandle(std::move(file));
}

DosResult PosixFileRequests::AddHandle(OpenFile file) {
  const std::optional<Handle> handle = LowestFreeHandle(handles_);
  if (!handle) return failures_.Fail(dos_error::kTooManyOpenFiles);
  handles_.emplace(*handle, std::move(file));
  return DosResult::Success(*handle);
}

DosResult PosixFileRequests::Read(Handle handle, std::span<std::uint8_t> buffer) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  if (found->second.access != Access::kReadOnly) return failures_.Fail(dos_error::kAccessDenied);
  const int fd = found->second.fd.get();
  const std::size_t size = std::min(buffer.size(), kMaxTransfer);
  ssize_t count = 0;
  do {
    count = ::read(fd, buffer.data(), size);
  } while (count < 0 && errno == EINTR);
  if (count < 0) return FailErrno(errno, FileRequest::kRead);
  return DosResult::Success(static_cast<std::uint16_t>(count));
}

DosResult PosixFileRequests::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  OpenFile& file = found->second;
  if (file.access != Access::kWriteOnly || file.failed)
    return failures_.Fail(dos_error::kAccessDenied);
  FileReplacement& replacement = *file.replacement;
  const std::span<const std::uint8_t> part = bytes.first(std::min(bytes.size(), kMaxTransfer));

  // The new file only ever grows at its end, so the cut (zero bytes) is its creation.
  if (part.empty()) file.cut = true;
  if (!replacement.begun()) {
    if (const int error = replacement.Begin(); error != 0) {
      // A cut cannot come back short: a full disk then waits for the first bytes,
      // which the caller can read as the full disk it is.
      if (part.empty() && DiskFull(error)) return DosResult::Success(0);
      file.failed = true;
      if (DiskFull(error)) return DosResult::Success(0);
      return FailErrno(error, part.empty() ? FileRequest::kCreate : FileRequest::kWrite);
    }
  }
  if (part.empty()) return DosResult::Success(0);

  const FileReplacement::WriteOutcome outcome = replacement.Write(part);
  if (outcome.error == 0) return DosResult::Success(static_cast<std::uint16_t>(outcome.stored));
  // The new file goes before anything is reported: a critical-error routine never
  // comes back, and what follows it only closes the handle.
  file.failed = true;
  replacement.Abandon();
  if (DiskFull(outcome.error))
    return DosResult::Success(static_cast<std::uint16_t>(outcome.stored));
  return FailErrno(outcome.error, FileRequest::kWrite);
}

DosResult PosixFileRequests::Close(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  OpenFile file = std::move(found->second);
  handles_.erase(found);

  if (file.access == Access::kReadOnly) {
    // Linux releases the descriptor even when close is interrupted.
    if (::close(file.fd.Release()) != 0 && errno != EINTR) {
      return FailErrno(errno, FileRequest::kClose);
    }
    return DosResult::Success();
  }
  // Nothing written, or a write failed: the old contents stay, as they are.
  if (file.failed || (!file.replacement->begun() && !file.cut)) return DosResult::Success();
  // Cut while the disk was full, and closed with no bytes: the file becomes empty.
  if (!file.replacement->begun()) {
    if (const int error = file.replacement->Begin(); error != 0) {
      return FailErrno(error, FileRequest::kClose);
    }
  }
  const FileReplacement::CommitOutcome outcome = file.replacement->Commit();
  if (outcome.error == 0) return DosResult::Success();
  if (outcome.replaced) {
    // The new contents are in place but their name may not survive a crash.
    return failures_.Fail(DeviceFailure(critical_code::kWriteFault));
  }
  return FailErrno(outcome.error, FileRequest::kClose);
}

DosResult PosixFileRequests::Rename(const std::string& old_path, const std::string& new_path) {
  const std::optional<std::string> old_relative = PathInWorkingDirectory(old_path);
  const std::optional<std::string> new_relative = PathInWorkingDirectory(new_path);
  if (!old_relative || !new_relative) {
    // Only drive C: exists: one name on it and one off it are on different drives.
    return failures_.Fail(old_relative || new_relative ? dos_error::kNotSameDevice
                                                       : dos_error::kPathNotFound);
  }
  if (!working_directory_.valid()) return failures_.Fail(dos_error::kPathNotFound);
  const int wd = working_directory_.get();
  if (::syscall(SYS_renameat2, wd, old_relative->c_str(), wd, new_relative->c_str(),
                kRenameNoReplace) == 0) {
    return DosResult::Success();
  }
  const int error = errno;
  // A file system that cannot refuse to replace: a new link fails on an existing name.
  if (error == EINVAL) return RenameByLink(*old_relative, *new_relative);
  return FailErrno(error, FileRequest::kRename,
                   error == ENOENT && (DirectoryOfPathMissing(wd, *old_relative) ||
                                       DirectoryOfPathMissing(wd, *new_relative)));
}

DosResult PosixFileRequests::RenameByLink(const std::string& old_relative,
                                          const std::string& new_relative) {
  const int wd = working_directory_.get();
  if (::linkat(wd, old_relative.c_str(), wd, new_relative.c_str(), 0) != 0) {
    const int error = errno;
    return FailErrno(error, FileRequest::kRename,
                     error == ENOENT && (DirectoryOfPathMissing(wd, old_relative) ||
                                         DirectoryOfPathMissing(wd, new_relative)));
  }
  if (::unlinkat(wd, old_relative.c_str(), 0) != 0) {
    const int error = errno;
    // The file keeps its old name alone, as if nothing had been asked.
    ::unlinkat(wd, new_relative.c_str(), 0);
    return FailErrno(error, FileRequest::kRename);
  }
  return DosResult::Success();
}

DosResult PosixFileRequests::FailErrno(int error, FileRequest request, bool directory_missing) {
  return failures_.Fail(MapErrno(error, request, directory_missing));
}

}  // namespace tambriol::platform
