#include "platform/win32_files.h"

#include <array>
#include <cstdio>
#include <utility>

#include "platform/replacement.h"
#include "platform/win32_calls.h"
#include "platform/win32_error_mapping.h"
#include "platform/win32_paths.h"
#include "platform/win32_replacement_site.h"

namespace tambriol::platform {
namespace {

// Compatibility mode between programs: readers alongside a reader, no one beside a writer.
constexpr DWORD kReaderSharing = FILE_SHARE_READ;
constexpr DWORD kWriterSharing = 0;
constexpr DWORD kLockPatienceMilliseconds = 10'000;

HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD sharing) {
  return win32_calls.CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Where the file behind a handle really is, symbolic links followed; `fallback`
// when the system cannot say.
std::wstring FinalPath(HANDLE file, const std::wstring& fallback) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = win32_calls.GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return fallback;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length, L'\0');  // the size it needs, terminating zero included
  }
  return fallback;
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
  UniqueHandle file(OpenExisting(mapped.path, GENERIC_READ, kReaderSharing));
  if (!file.valid()) return FailWin32(::GetLastError(), FileRequest::kOpen);
  read_path_ = path;
  read_final_path_ = FinalPath(file.get(), mapped.path);
  reader = std::make_unique<Win32Reader>(std::move(file), failures_);
  return DosResult::Success();
}

DosResult Win32Files::OpenWriter(const std::string& path, bool create,
                                 std::unique_ptr<NewFile>& new_file, bool& emptied) {
  emptied = false;  // a file made or emptied by the system at once
  const MappedPath mapped = MapResolvedPath(start_directory_, path);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return failures_.Fail(dos_error::kPathNotFound);
  if (create) {
    // Looked at before the file is emptied: a read-only file keeps its contents.
    const DWORD attributes = win32_calls.GetFileAttributesW(mapped.path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return failures_.Fail(dos_error::kAccessDenied);
    }
    const UniqueHandle created(win32_calls.CreateFileW(mapped.path.c_str(), GENERIC_WRITE,
                                                       kWriterSharing, nullptr, CREATE_ALWAYS,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!created.valid()) return FailWin32(::GetLastError(), FileRequest::kCreate);
    return AddWriter(created, mapped.path, 0, new_file);
  }
  // Opened for writing too, so that the refusals are exactly those of the system.
  const UniqueHandle existing(OpenExisting(mapped.path, GENERIC_WRITE, kWriterSharing));
  if (!existing.valid()) return FailWin32(::GetLastError(), FileRequest::kOpen);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!win32_calls.GetFileInformationByHandle(existing.get(), &information)) {
    return FailWin32(::GetLastError(), FileRequest::kOpen);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failures_.Fail(dos_error::kAccessDenied);
  }
  return AddWriter(existing, mapped.path, information.dwFileAttributes, new_file);
}

DosResult Win32Files::AddWriter(const UniqueHandle& file, const std::wstring& path,
                                DWORD attributes, std::unique_ptr<NewFile>& new_file) {
  // No live run can be writing beside the state file while this one holds the lock.
  const bool clear_leftovers = locked_ && !leftovers_cleared_;
  leftovers_cleared_ = leftovers_cleared_ || clear_leftovers;
  new_file = std::make_unique<Replacement>(std::make_unique<Win32ReplacementSite>(
      FinalPath(file.get(), path), attributes, DaclOf(file.get()), clear_leftovers));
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
  const UniqueHandle file(
      win32_calls.CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION found{};
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!file.valid() || !win32_calls.GetFileInformationByHandle(file.get(), &found) ||
      (found.dwFileAttributes & kNotAFile) != 0 || !OwnedAsOurs(file.get())) {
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
  {
    // Without sharing: a live run holds its new file so, and then this open fails.
    const UniqueHandle file(win32_calls.CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                                    nullptr));
    if (!file.valid() || !OwnedAsOurs(file.get())) return;
  }
  win32_calls.DeleteFileW(name.c_str());
}

Archived Win32Files::ArchiveLeft(const std::string& archive, const std::string& /*log*/) {
  const MappedPath mapped = MapResolvedPath(start_directory_, archive);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return Archived::kOther;
  const DWORD attributes = win32_calls.GetFileAttributesW(mapped.path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Archived::kMissing
                                                                          : Archived::kOther;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Archived::kOther : Archived::kStands;
}

bool Win32Files::IsDiskFull(HostError error) const { return platform::IsDiskFull(error); }

DosFailure Win32Files::Map(HostError error, FileRequest request) const {
  return MapWin32Error(error, request);
}

DosResult Win32Files::FailWin32(DWORD error, FileRequest request) {
  return failures_.Fail(MapWin32Error(error, request));
}

}  // namespace tambriol::platform
