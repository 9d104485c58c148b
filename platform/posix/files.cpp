#include "platform/posix/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "platform/posix/calls.h"
#include "platform/posix/errno_mapping.h"
#include "platform/posix/paths.h"
#include "platform/posix/replacement_site.h"
#include "platform/posix/system.h"
#include "platform/posix/vouched_open.h"
#include "platform/replacement.h"

namespace tambriol::platform {
namespace {

// With 32-bit offsets a file of 2 GiB or more cannot even be opened (EOVERFLOW); the
// build asks for 64 bits everywhere.
static_assert(sizeof(off_t) >= 8, "reading a state file needs 64-bit file offsets");

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr long kLockPatienceSeconds = 10;
constexpr long kLongestLockNap = 50'000'000;  // nanoseconds

class PosixReader final : public HostReader {
 public:
  PosixReader(UniqueFd fd, RequestFailures& failures) : fd_(std::move(fd)), failures_(failures) {}

  DosResult Read(std::span<std::uint8_t> buffer) override {
    ssize_t count = 0;
    do {
      count = posix_calls.read(fd_.get(), buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    if (count < 0) return failures_.Fail(MapErrno(errno, FileRequest::kRead));
    return DosResult::Success(static_cast<std::uint16_t>(count));
  }

  DosResult Close() override {
    // Linux releases the descriptor even when close is interrupted.
    if (posix_calls.close(fd_.Release()) != 0 && errno != EINTR) {
      return failures_.Fail(MapErrno(errno, FileRequest::kClose));
    }
    return DosResult::Success();
  }

 private:
  UniqueFd fd_;
  RequestFailures& failures_;
};

bool Exists(int directory, const std::string& name) {
  struct stat status {};
  return posix_calls.fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
         errno != ENOENT;
}

// `name` moved to `aside` whatever it names at that moment, never over a file there.
// Without the no-replace rename, over nothing seen there just before: only whoever
// could plant a name in that moment could lose what they planted.
int MoveAside(int directory, const std::string& name, const std::string& aside) {
  const int error = posix_system::RenameNoReplace(directory, name.c_str(), aside.c_str());
  if (error != EINVAL && error != ENOSYS) return error;
  if (Exists(directory, aside)) return EEXIST;
  return posix_calls.renameat(directory, name.c_str(), directory, aside.c_str()) == 0 ? 0 : errno;
}

// Where the completion of a cut rename by link moves the log's old name before it is
// judged (PosixFiles::CompletedEarlierRename): a name drawn from the archive's name,
// so that a next run finds it whatever became of the file's device or inode.
std::string AsideNameOf(const std::string& archive) {
  const std::string suffix = NewFileSuffix(NameBitsOfPieces().Add("aside of ").Add(archive).Bits());
  return NewFilePrefix(archive, suffix.size()) + suffix;
}

// `aside` back to `name`, never over a file made there meanwhile (a new log): without
// the no-replace rename, a link, which never replaces, and the unlink of `aside`.
void PutBack(int directory, const std::string& aside, const std::string& name) {
  const int error = posix_system::RenameNoReplace(directory, aside.c_str(), name.c_str());
  if (error != EINVAL && error != ENOSYS) return;
  if (posix_calls.linkat(directory, aside.c_str(), directory, name.c_str(), 0) == 0) {
    posix_calls.unlinkat(directory, aside.c_str(), 0);
  }
}

// Why no rename can put a new file in place of `file` in `directory` (see
// NewFilePlace::refusal): a file of another mount than its directory is a mount point,
// which a rename fails on with EBUSY; flags that forbid changing either fail it with
// EPERM. Where the mounts are not known, another device stands for another mount; where
// they are, the device is not asked, as overlayfs may show a file's own layer's.
HostError WhyIrreplaceable(const VouchedFile& file, const struct stat& directory,
                           const posix_system::MountAndFlags& directory_more) {
  const bool mounts_known = file.more.mount != 0 && directory_more.mount != 0;
  const bool other_mount = mounts_known ? file.more.mount != directory_more.mount
                                        : file.status.st_dev != directory.st_dev;
  if (other_mount) return EBUSY;
  return file.more.unchangeable || directory_more.unchangeable ? EPERM : 0;
}

double Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

PosixFiles::PosixFiles(RequestFailures& failures) : failures_(failures) {
  // Opened for reading where the directory allows: then it can be locked, listed and
  // flushed through this one handle.
  working_directory_ =
      UniqueFd(posix_calls.openat(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  readable_ = working_directory_.valid();
  if (!readable_) {
    working_directory_ = UniqueFd(posix_system::OpenForLookup(AT_FDCWD, "."));
  }
}

bool PosixFiles::WorkingDirectoryExists() {
  if (!working_directory_.valid()) return false;
  // Looked at once; after that, a request that succeeded in it has shown it is still
  // there, and only a failed one makes it worth another look.
  if (looked_) return true;
  if (posix_system::Status(working_directory_.get(), directory_status_, directory_more_) != 0 ||
      directory_status_.st_nlink == 0) {
    return false;
  }
  looked_ = true;
  status_known_ = true;
  return true;
}

void PosixFiles::BeginFileWork() {
  if (!readable_ || locked_) return;
  const double deadline = Now() + kLockPatienceSeconds;
  long nap = 1'000'000;
  for (;;) {
    if (posix_calls.flock(working_directory_.get(), LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return;
    }
    // Anything but a lock held by someone else (ENOLCK, EOPNOTSUPP, EINVAL on file
    // systems that cannot lock): the run goes on without, as it always could.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return;
    // Held for this long, it is a hung run or someone keeping this one out: go on.
    if (Now() >= deadline) return;
    struct timespec pause {
      0, nap
    };
    ::nanosleep(&pause, nullptr);
    nap = std::min(nap * 2, kLongestLockNap);
  }
}

void PosixFiles::EndFileWork() {
  if (!locked_) return;
  posix_calls.flock(working_directory_.get(), LOCK_UN);
  locked_ = false;
}

DosResult PosixFiles::OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) {
  const std::optional<std::string> relative = PathInWorkingDirectory(path);
  if (!relative || !working_directory_.valid()) return failures_.Fail(dos_error::kPathNotFound);
  VouchedFile file;
  if (const int error = OpenVouched(working_directory_.get(), *relative, O_RDONLY, file);
      error != 0) {
    return FailMissing(error, FileRequest::kOpen, *relative);
  }
  // What a run cut short left beside it is looked for by the run (files/cut_run.h),
  // in the directory it is in: the working one, or where a link led.
  read_relative_ = *relative;
  read_name_ = file.name;
  read_status_ = file.status;
  read_directory_ = std::move(file.directory);
  reader = std::make_unique<PosixReader>(std::move(file.fd), failures_);
  return DosResult::Success();
}

DosResult PosixFiles::OpenWriter(const std::string& path, bool create, WriterSite& writer) {
  const std::optional<std::string> relative = PathInWorkingDirectory(path);
  if (!relative || !working_directory_.valid()) return failures_.Fail(dos_error::kPathNotFound);
  const int wd = working_directory_.get();
  VouchedFile file;
  bool made = false;
  bool existing = !create;  // the error is one of opening a file that is there
  int error = 0;
  if (create) {
    error = OpenVouched(wd, *relative, O_WRONLY | O_CREAT | O_EXCL, file);
    made = error == 0;
    // There already: emptied at the close, by a new file as any other contents.
    if (error == EEXIST) {
      file = VouchedFile{};
      error = OpenVouched(wd, *relative, O_WRONLY, file);
      writer.emptied = error == 0;
      existing = true;
    }
  } else {
    // Opened for writing, so that the refusals are exactly those of the system.
    error = OpenVouched(wd, *relative, O_WRONLY, file);
  }
  NewFilePlace place;
  if (error != 0) {
    // Denied to root, or for the file's own flags (append-only, immutable) to anyone:
    // no later open does better and no rename could replace it. MS-DOS's one denial,
    // a read-only file, root meets below, after the open. Such a file opens as one
    // whose new file cannot be made, so that a write made ready ahead of the log's
    // rename fails there.
    const bool for_good =
        existing && file.denied && (error == EPERM || posix_system::EffectiveUser() == 0);
    if (!for_good) {
      return FailMissing(error, create ? FileRequest::kCreate : FileRequest::kOpen, *relative);
    }
    place.refusal = static_cast<HostError>(error);
    writer.site = std::make_unique<PosixReplacementSite>(std::move(place));
    return DosResult::Success();
  }
  if (!made && (file.status.st_mode & kAnyWriteBit) == 0) {
    return failures_.Fail(dos_error::kAccessDenied);
  }

  place.name = std::move(file.name);
  place.old_status = file.status;
  if (file.in_base()) {
    place.directory = wd;
    place.directory_flushable = readable_;
    if (!status_known_ && posix_system::Status(wd, directory_status_, directory_more_) == 0) {
      status_known_ = true;
    }
    if (status_known_) place.refusal = WhyIrreplaceable(file, directory_status_, directory_more_);
    // Lock or no lock: a live run's new file is held and passed over. Only beside the
    // state file's own name: a link's target in this directory is someone's file, and
    // what bears its name may be theirs.
    writer.may_clear_leftovers = place.name == *relative;
  } else {
    place.directory_flushable = ReopenForReading(file.directory);
    struct stat directory {};
    posix_system::MountAndFlags directory_more;
    if (posix_system::Status(file.directory.get(), directory, directory_more) == 0) {
      place.refusal = WhyIrreplaceable(file, directory, directory_more);
    }
    place.directory = file.directory.get();
    place.owned_directory = std::move(file.directory);
  }
  place.old_file = std::move(file.fd);
  writer.site = std::make_unique<PosixReplacementSite>(std::move(place));
  return DosResult::Success();
}

DosResult PosixFiles::Rename(const std::string& old_path, const std::string& new_path) {
  const std::optional<std::string> old_relative = PathInWorkingDirectory(old_path);
  const std::optional<std::string> new_relative = PathInWorkingDirectory(new_path);
  if (!old_relative || !new_relative) {
    // Only drive C: exists: one name on it and one off it are on different drives.
    return failures_.Fail(old_relative || new_relative ? dos_error::kNotSameDevice
                                                       : dos_error::kPathNotFound);
  }
  if (!working_directory_.valid()) return failures_.Fail(dos_error::kPathNotFound);
  const int error = posix_system::RenameNoReplace(working_directory_.get(), old_relative->c_str(),
                                                  new_relative->c_str());
  if (error == 0) {
    // A log that a completion cut short left aside for this archive name, should a new
    // log have taken its name meanwhile, gets that name back now that it is free.
    PutBack(working_directory_.get(), AsideNameOf(*new_relative), *old_relative);
    return DosResult::Success();
  }
  // No such call, or a file system that cannot refuse to replace: a new link fails on
  // an existing name.
  if (error == EINVAL || error == ENOSYS) return RenameByLink(*old_relative, *new_relative);
  if (error == EEXIST && CompletedEarlierRename(*old_relative, *new_relative)) {
    return DosResult::Success();
  }
  return FailRename(error, *old_relative, *new_relative);
}

DosResult PosixFiles::RenameByLink(const std::string& old_relative,
                                   const std::string& new_relative) {
  const int wd = working_directory_.get();
  if (posix_calls.linkat(wd, old_relative.c_str(), wd, new_relative.c_str(), 0) != 0) {
    const int error = errno;
    if (error == EEXIST && CompletedEarlierRename(old_relative, new_relative)) {
      return DosResult::Success();
    }
    return FailRename(error, old_relative, new_relative);
  }
  if (posix_calls.unlinkat(wd, old_relative.c_str(), 0) != 0) {
    const int error = errno;
    // The file keeps its old name alone, as if nothing had been asked.
    posix_calls.unlinkat(wd, new_relative.c_str(), 0);
    return FailErrno(error, FileRequest::kRename);
  }
  PutBack(wd, AsideNameOf(new_relative), old_relative);
  return DosResult::Success();
}

// A rename by link and unlink that was cut short leaves the file under both names.
// Then only the old name has to go; renaming one name of a file to another succeeds
// without doing anything. The old name is never unlinked as it is: what it names may
// change between any look and the unlink (a user who can write here may swap in
// another file, a new log). It is moved aside first, to a name of this run's, which
// takes whatever it names at that moment; that is judged, and removed only when it is
// the archive's second name; anything else goes back, never over a name made meanwhile.
bool PosixFiles::CompletedEarlierRename(const std::string& old_relative,
                                        const std::string& new_relative) {
  // One name given twice is one entry, not two names of a file.
  if (old_relative == new_relative) return false;
  const int wd = working_directory_.get();
  struct stat archived {};
  // Two entries of one file have two links; one entry under two spellings (a file
  // system that folds case) has one, and must not be unlinked.
  if (posix_calls.fstatat(wd, new_relative.c_str(), &archived, AT_SYMLINK_NOFOLLOW) != 0 ||
      archived.st_nlink != 2) {
    return false;
  }
  // Not moved at all where the old name is seen to be another file: then only a swap in
  // the moment before the move can bring one aside.
  struct stat seen {};
  if (posix_calls.fstatat(wd, old_relative.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 ||
      seen.st_dev != archived.st_dev || seen.st_ino != archived.st_ino) {
    return false;
  }
  const std::string aside = AsideNameOf(new_relative);
  if (MoveAside(wd, old_relative, aside) != 0) return false;
  struct stat moved {};
  if (posix_calls.fstatat(wd, aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
      moved.st_dev == archived.st_dev && moved.st_ino == archived.st_ino && moved.st_nlink == 2 &&
      posix_calls.unlinkat(wd, aside.c_str(), 0) == 0) {
    return true;
  }
  PutBack(wd, aside, old_relative);
  return false;
}

std::string PosixFiles::MadeReadyName(const std::string& path, std::string_view suffix) const {
  const std::optional<std::string> relative = PathInWorkingDirectory(path);
  if (!relative || read_relative_.empty() || *relative != read_relative_) return {};
  return NewFilePrefix(read_name_, suffix.size()) + std::string(suffix);
}

int PosixFiles::ReadDirectory() const {
  return read_directory_.valid() ? read_directory_.get() : working_directory_.get();
}

bool PosixFiles::ReadMadeReady(const std::string& path, std::string_view suffix,
                               std::string& bytes) {
  const std::string name = MadeReadyName(path, suffix);
  if (name.empty() || !working_directory_.valid()) return false;
  // Not there: the common case, one call. Opened without following a link, blocking on
  // a FIFO or taking a terminal; how many names it has says nothing of who made it.
  const UniqueFd fd(posix_calls.openat(
      ReadDirectory(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  struct stat status {};
  if (!fd.valid() || posix_calls.fstat(fd.get(), &status) != 0 ||
      !RunnersOwn(status, read_status_.st_uid)) {
    return false;
  }
  // A new state file is one state: a few dozen bytes.
  std::array<char, 256> buffer{};
  const ssize_t count = posix_calls.read(fd.get(), buffer.data(), buffer.size());
  if (count <= 0) return false;
  bytes.assign(buffer.data(), static_cast<std::size_t>(count));
  return true;
}

void PosixFiles::RemoveMadeReady(const std::string& path, std::string_view suffix) {
  const std::string name = MadeReadyName(path, suffix);
  if (name.empty() || !working_directory_.valid()) return;
  RemoveIfRunnersOwn(ReadDirectory(), name, read_status_.st_uid);
}

Archived PosixFiles::ArchiveLeft(const std::string& archive, const std::string& log) {
  const std::optional<std::string> archive_relative = PathInWorkingDirectory(archive);
  const std::optional<std::string> log_relative = PathInWorkingDirectory(log);
  if (!archive_relative || !log_relative || !working_directory_.valid()) return Archived::kOther;
  const int wd = working_directory_.get();
  struct stat archived {};
  if (posix_calls.fstatat(wd, archive_relative->c_str(), &archived, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Archived::kMissing : Archived::kOther;
  }
  if (!S_ISREG(archived.st_mode)) return Archived::kOther;
  struct stat logged {};
  const bool log_there =
      posix_calls.fstatat(wd, log_relative->c_str(), &logged, AT_SYMLINK_NOFOLLOW) == 0;
  if (archived.st_nlink > 1) {
    // Still the log's own file too: a rename by link was cut, which the run's own
    // rename completes; the state then follows as in any run.
    if (log_there && logged.st_dev == archived.st_dev && logged.st_ino == archived.st_ino) {
      return Archived::kOther;
    }
    // A second name that is the one such a completion moves the log's old name to is
    // all a completion cut short leaves: the rename is whole once that name is gone.
    // Any other second name is someone's link, which says nothing of who renamed it.
    if (archived.st_nlink == 2) {
      RemoveIfStillTheFile(wd, AsideNameOf(*archive_relative), archived);
    }
  }
  const uid_t owner = archived.st_uid;
  if (owner == posix_system::OverflowUser()) return Archived::kOther;
  const bool renamed_by_us =
      owner == posix_system::EffectiveUser() || (log_there && owner == logged.st_uid);
  return renamed_by_us ? Archived::kStands : Archived::kOther;
}

DosFailure PosixFiles::Map(HostError error, FileRequest request) const {
  return MapErrno(static_cast<int>(error), request);
}

DosResult PosixFiles::FailErrno(int error, FileRequest request, bool directory_missing) {
  looked_ = false;
  return failures_.Fail(MapErrno(error, request, directory_missing));
}

DosResult PosixFiles::FailRename(int error, const std::string& old_relative,
                                 const std::string& new_relative) {
  const int wd = working_directory_.get();
  return FailErrno(error, FileRequest::kRename,
                   error == ENOENT && (DirectoryOfPathMissing(wd, old_relative) ||
                                       DirectoryOfPathMissing(wd, new_relative)));
}

DosResult PosixFiles::FailMissing(int error, FileRequest request, const std::string& relative) {
  return FailErrno(error, request,
                   error == ENOENT && DirectoryOfPathMissing(working_directory_.get(), relative));
}

}  // namespace tambriol::platform
