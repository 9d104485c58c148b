#include "platform/win32/files.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/win32/calls.h"
#include "platform/win32/error_mapping.h"
#include "platform/win32/judged_files.h"
#include "platform/win32/paths.h"
#include "platform/win32/replacement_site.h"

namespace tambriol::platform {
namespace {

// Compatibility mode between programs: readers alongside a reader, no one beside a
// writer. The old file that a writer replaces is only looked at, never written: the
// open asks for DELETE, so that it fails at once on any holder that a replacing could
// not get past (one that does not share deleting), and shares all else.
constexpr DWORD kReaderSharing = FILE_SHARE_READ;
constexpr DWORD kWriterSharing = 0;
constexpr DWORD kReplacedSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Reading attributes, which a holder cannot refuse, lets the file be judged.
constexpr DWORD kReplacedAccess = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES;
constexpr DWORD kLockPatienceMilliseconds = 10'000;

// On the file itself, a reparse point included, never on what it leads to.
HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD sharing) {
  return win32_calls.CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The directory's own identity: the same directory by any path, another one by the
// same path once it has been replaced.
bool DirectoryIdentity(const std::wstring& directory, wchar_t* name, std::size_t size) {
  const UniqueHandle handle(
      win32_calls.CreateFileW((directory + L'\\').c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!handle.valid() || !win32_calls.GetFileInformationByHandle(handle.get(), &information))
    return false;
  std::swprintf(name, size, L"tambriol-%08lx-%08lx%08lx",
                static_cast<unsigned long>(information.dwVolumeSerialNumber),
                static_cast<unsigned long>(information.nFileIndexHigh),
                static_cast<unsigned long>(information.nFileIndexLow));
  return true;
}

// The start directory as the system finally names it, links above it followed: the
// files of the directory are judged against it. Empty when it cannot be had.
std::wstring DirectoryFinalPath(const std::wstring& directory) {
  const UniqueHandle handle(
      win32_calls.CreateFileW((directory + L'\\').c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  std::wstring path = handle.valid() ? FinalPath(handle.get()) : std::wstring();
  // A drive's root is named with its separator; the directory's files add their own.
  if (path.ends_with(L'\\')) path.pop_back();
  return path;
}

class Win32Reader final : public HostReader {
 public:
  Win32Reader(UniqueHandle file, RequestFailures& failures)
      : file_(std::move(file)), failures_(failures) {}

  DosResult Read(std::span<std::uint8_t> buffer) override {
    DWORD count = 0;
    if (!win32_calls.ReadFile(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                              nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return DosResult::Success(0);
      return failures_.Fail(MapWin32Error(error, FileRequest::kRead));
    }
    return DosResult::Success(static_cast<std::uint16_t>(count));
  }

  DosResult Close() override {
    if (!win32_calls.CloseHandle(file_.Release())) {
      return failures_.Fail(MapWin32Error(::GetLastError(), FileRequest::kClose));
    }
    return DosResult::Success();
  }

 private:
  UniqueHandle file_;
  RequestFailures& failures_;
};

}  // namespace

Win32Files::Win32Files(RequestFailures& failures)
    : failures_(failures), start_directory_(StartDirectory()) {}

std::wstring Win32Files::ExpectedFinalPath(const std::wstring& mapped) {
  if (!directory_final_known_) {
    directory_final_ = DirectoryFinalPath(start_directory_);
    directory_final_known_ = true;
  }
  if (directory_final_.empty() || !mapped.starts_with(start_directory_)) return {};
  return directory_final_ + mapped.substr(start_directory_.size());
}

bool Win32Files::WorkingDirectoryExists() {
  return !start_directory_.empty() && IsDirectory(start_directory_ + L'\\');
}

void Win32Files::BeginFileWork() {
  if (locked_ || lock_.valid()) return;
  wchar_t identity[64];
  if (!DirectoryIdentity(start_directory_, identity, 64)) return;
  // Seen by the runs of every logon session where the rights allow, else by those of
  // this one; where neither can be had, the run goes on without.
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    lock_ = UniqueHandle(
        win32_calls.CreateMutexW(nullptr, FALSE, (std::wstring(space) + identity).c_str()));
    if (lock_.valid()) break;
  }
  if (!lock_.valid()) return;
  const DWORD waited = win32_calls.WaitForSingleObject(lock_.get(), kLockPatienceMilliseconds);
  // An abandoned mutex belonged to a run that ended without letting go: it is ours now.
  locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

void Win32Files::EndFileWork() {
  if (!locked_) return;
  win32_calls.ReleaseMutex(lock_.get());
  locked_ = false;
}

DosResult Win32Files::OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) {
  const MappedPath mapped = MapResolvedPath(start_directory_, path);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return failures_.Fail(dos_error::kPathNotFound);
  const std::wstring expected = ExpectedFinalPath(mapped.path);
  UniqueHandle file;
  if (const DWORD error = OpenJudged(mapped.path, expected, GENERIC_READ, kReaderSharing, file);
      error != 0) {
    return FailWin32(error, FileRequest::kOpen);
  }
  // What a run cut short left beside it is looked for by the run (files/cut_run.h).
  const std::wstring final_path = expected.empty() ? mapped.path : FinalPath(file.get());
  read_path_ = path;
  read_final_path_ = final_path.empty() ? mapped.path : final_path;
  reader = std::make_unique<Win32Reader>(std::move(file), failures_);
  return DosResult::Success();
}

DWORD Win32Files::OpenJudged(const std::wstring& path, const std::wstring& expected, DWORD access,
                             DWORD sharing, UniqueHandle& file) {
  file = UniqueHandle(OpenExisting(path, access, sharing));
  if (!file.valid()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION information{};
  if (const DWORD error = JudgeOpened(file.get(), expected, information); error != 0) {
    file.Reset();
    return error;
  }
  return 0;
}

DosResult Win32Files::OpenWriter(const std::string& path, bool create, WriterSite& writer) {
  const MappedPath mapped = MapResolvedPath(start_directory_, path);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return failures_.Fail(dos_error::kPathNotFound);
  const std::wstring expected = ExpectedFinalPath(mapped.path);
  if (create) {
    // Made only as a new name, never through a link; an existing file is emptied at
    // the close as a cut would, through a new file of its own.
    const UniqueHandle created(win32_calls.CreateFileW(
        mapped.path.c_str(), GENERIC_WRITE, kWriterSharing, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (created.valid()) {
      Win32Place place;
      place.path = expected.empty() ? mapped.path : expected;
      return AddWriter(std::move(place), writer);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return FailWin32(error, FileRequest::kCreate);
    }
    writer.emptied = true;
  }
  // Opened for writing too, so that the refusals are exactly those of the system; a
  // file held by another program that does not share it is a sharing violation.
  const UniqueHandle existing(OpenExisting(mapped.path, kReplacedAccess, kReplacedSharing));
  Win32Place place;
  if (!existing.valid()) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return FailWin32(error, FileRequest::kOpen);
    // Found before the log is renamed, and reported there: the next run finds the
    // state file as it was.
    place.refusal = error;
    place.path = expected.empty() ? mapped.path : expected;
    writer.site = std::make_unique<Win32ReplacementSite>(std::move(place));
    return DosResult::Success();
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!win32_calls.GetFileInformationByHandle(existing.get(), &information)) {
    return FailWin32(::GetLastError(), FileRequest::kOpen);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failures_.Fail(dos_error::kAccessDenied);
  }
  // Not a plain file under its own name, or one of several names of a file, which a
  // run with more rights than others must not take for the state file: refused before
  // the log is renamed.
  place.refusal = JudgeOpened(existing.get(), expected, information);
  if (place.refusal == 0 && information.nNumberOfLinks > 1 && RunIsPrivileged()) {
    place.refusal = ERROR_ACCESS_DENIED;
  }
  place.path = place.refusal == 0 && !expected.empty() ? FinalPath(existing.get()) : mapped.path;
  if (place.path.empty()) place.path = mapped.path;
  place.attributes = information.dwFileAttributes;
  if (place.refusal == 0) place.dacl = DaclOf(existing.get());
  return AddWriter(std::move(place), writer);
}

DosResult Win32Files::AddWriter(Win32Place place, WriterSite& writer) {
  // No live run can be writing beside the state file while this one holds the lock.
  writer.may_clear_leftovers = locked_ && place.refusal == 0;
  writer.site = std::make_unique<Win32ReplacementSite>(std::move(place));
  return DosResult::Success();
}

DosResult Win32Files::Rename(const std::string& old_path, const std::string& new_path) {
  const MappedPath old_mapped = MapResolvedPath(start_directory_, old_path);
  const MappedPath new_mapped = MapResolvedPath(start_directory_, new_path);
  using Kind = MappedPath::Kind;
  if (old_mapped.kind != Kind::kOnDriveC || new_mapped.kind != Kind::kOnDriveC) {
    // Only drive C: exists: one name on it and one off it are on different drives.
    const bool old_off = old_mapped.kind == Kind::kOtherDrive;
    const bool new_off = new_mapped.kind == Kind::kOtherDrive;
    return failures_.Fail(old_off != new_off ? dos_error::kNotSameDevice
                                             : dos_error::kPathNotFound);
  }
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing name itself,
  // in the same step as the rename; without MOVEFILE_COPY_ALLOWED it never copies.
  if (!win32_calls.MoveFileExW(old_mapped.path.c_str(), new_mapped.path.c_str(), 0)) {
    return FailWin32(::GetLastError(), FileRequest::kRename);
  }
  return DosResult::Success();
}

bool Win32Files::ReadMadeReady(const std::string& path, std::string_view suffix,
                               std::string& bytes) {
  if (read_path_.empty() || path != read_path_) return false;
  const std::wstring name =
      NewFilePrefix(read_final_path_, suffix.size()) + std::wstring(suffix.begin(), suffix.end());
  // On the file itself, shared with all (it is only read), judged on its handle.
  const UniqueHandle file(win32_calls.CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION found{};
  if (!file.valid() || JudgeOpened(file.get(), name, found) != 0 || !OwnedByRunner(file.get())) {
    return false;
  }
  // A new state file is one state: a few dozen bytes.
  std::array<char, 256> buffer{};
  DWORD count = 0;
  if (!win32_calls.ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                            nullptr) ||
      count == 0) {
    return false;
  }
  bytes.assign(buffer.data(), count);
  return true;
}

void Win32Files::RemoveMadeReady(const std::string& path, std::string_view suffix) {
  if (read_path_.empty() || path != read_path_) return;
  const std::wstring name =
      NewFilePrefix(read_final_path_, suffix.size()) + std::wstring(suffix.begin(), suffix.end());
  // Without sharing: a live run holds its new file so, and then this open fails.
  const UniqueHandle file(
      win32_calls.CreateFileW(name.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION found{};
  if (!file.valid() || JudgeOpened(file.get(), name, found) != 0 || !OwnedByRunner(file.get())) {
    return;
  }
  DeleteThroughHandle(file.get());
}

Archived Win32Files::ArchiveLeft(const std::string& archive, const std::string& /*log*/) {
  const MappedPath mapped = MapResolvedPath(start_directory_, archive);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return Archived::kOther;
  const DWORD attributes = win32_calls.GetFileAttributesW(mapped.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only where it is certainly missing; any other failure to look tells nothing.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Archived::kMissing : Archived::kOther;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Archived::kOther : Archived::kStands;
}

DosFailure Win32Files::Map(HostError error, FileRequest request) const {
  return MapWin32Error(error, request);
}

DosResult Win32Files::FailWin32(DWORD error, FileRequest request) {
  return failures_.Fail(MapWin32Error(error, request));
}

}  // namespace tambriol::platform
