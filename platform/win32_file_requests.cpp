#include "platform/win32_file_requests.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/file_handles.h"
#include "platform/win32_paths.h"

namespace tambriol::platform {
namespace {

constexpr std::size_t kMaxTransfer = 0xFFFF;  // CX is 16 bits

// Compatibility mode between programs: readers alongside a reader, no one beside a writer.
constexpr DWORD kReaderSharing = FILE_SHARE_READ;
constexpr DWORD kWriterSharing = 0;

HANDLE OpenExisting(const std::wstring& path, DWORD access, DWORD sharing) {
  return ::CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Where the file behind a handle really is, symbolic links followed; `fallback`
// when the system cannot say.
std::wstring FinalPath(HANDLE file, const std::wstring& fallback) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = ::GetFinalPathNameByHandleW(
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

}  // namespace

Win32FileRequests::Win32FileRequests(const InterruptVectors& vectors)
    : failures_(vectors), start_directory_(StartDirectory()) {}

bool Win32FileRequests::WorkingDirectoryExists() const {
  return !start_directory_.empty() && IsDirectory(start_directory_ + L'\\');
}

DosResult Win32FileRequests::Open(const std::string& path, Access access) {
  const MappedPath mapped = MapResolvedPath(start_directory_, path);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return failures_.Fail(dos_error::kPathNotFound);
  if (access == Access::kReadOnly) {
    OpenFile file;
    file.access = Access::kReadOnly;
    file.file = UniqueHandle(OpenExisting(mapped.path, GENERIC_READ, kReaderSharing));
    if (!file.file.valid()) return FailWin32(::GetLastError(), FileRequest::kOpen);
    return AddHandle(std::move(file));
  }
  // Opened for writing too, so that the refusals are exactly those of the system.
  const UniqueHandle existing(OpenExisting(mapped.path, GENERIC_WRITE, kWriterSharing));
  if (!existing.valid()) return FailWin32(::GetLastError(), FileRequest::kOpen);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(existing.get(), &information)) {
    return FailWin32(::GetLastError(), FileRequest::kOpen);
  }
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failures_.Fail(dos_error::kAccessDenied);
  }
  return AddWriter(existing, mapped.path, information.dwFileAttributes);
}

DosResult Win32FileRequests::Create(const std::string& path) {
  const MappedPath mapped = MapResolvedPath(start_directory_, path);
  if (mapped.kind != MappedPath::Kind::kOnDriveC) return failures_.Fail(dos_error::kPathNotFound);
  // Looked at before the file is emptied: a read-only file keeps its contents.
  const DWORD attributes = ::GetFileAttributesW(mapped.path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failures_.Fail(dos_error::kAccessDenied);
  }
  const UniqueHandle created(::CreateFileW(mapped.path.c_str(), GENERIC_WRITE, kWriterSharing,
                                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!created.valid()) return FailWin32(::GetLastError(), FileRequest::kCreate);
  return AddWriter(created, mapped.path, 0);
}

DosResult Win32FileRequests::AddWriter(const UniqueHandle& file, const std::wstring& path,
                                       DWORD attributes) {
  OpenFile writer;
  writer.access = Access::kWriteOnly;
  writer.replacement =
      std::make_unique<Win32FileReplacement>(FinalPath(file.get(), path), attributes);
  return AddHandle(std::move(writer));
}

DosResult Win32FileRequests::AddHandle(OpenFile file) {
  const std::optional<Handle> handle = LowestFreeHandle(handles_);
  if (!handle) return failures_.Fail(dos_error::kTooManyOpenFiles);
  handles_.emplace(*handle, std::move(file));
  return DosResult::Success(*handle);
}

DosResult Win32FileRequests::Read(Handle handle, std::span<std::uint8_t> buffer) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  if (found->second.access != Access::kReadOnly) return failures_.Fail(dos_error::kAccessDenied);
  const DWORD size = static_cast<DWORD>(std::min(buffer.size(), kMaxTransfer));
  DWORD count = 0;
  if (!::ReadFile(found->second.file.get(), buffer.data(), size, &count, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return DosResult::Success(0);
    return FailWin32(error, FileRequest::kRead);
  }
  return DosResult::Success(static_cast<std::uint16_t>(count));
}

DosResult Win32FileRequests::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  OpenFile& file = found->second;
  if (file.access != Access::kWriteOnly || file.failed)
    return failures_.Fail(dos_error::kAccessDenied);
  Win32FileReplacement& replacement = *file.replacement;
  const std::span<const std::uint8_t> part = bytes.first(std::min(bytes.size(), kMaxTransfer));

  // The new file only ever grows at its end, so the cut (zero bytes) is its creation.
  if (!replacement.begun()) {
    if (const DWORD error = replacement.Begin(); error != 0) {
      file.failed = true;
      if (!part.empty() && IsDiskFull(error)) return DosResult::Success(0);
      return FailWin32(error, part.empty() ? FileRequest::kCreate : FileRequest::kWrite);
    }
  }
  if (part.empty()) return DosResult::Success(0);

  const Win32FileReplacement::WriteOutcome outcome = replacement.Write(part);
  if (outcome.error == 0) return DosResult::Success(static_cast<std::uint16_t>(outcome.stored));
  // The new file goes before anything is reported: a critical-error routine never
  // comes back, and what follows it only closes the handle.
  file.failed = true;
  replacement.Abandon();
  if (IsDiskFull(outcome.error)) {
    return DosResult::Success(static_cast<std::uint16_t>(outcome.stored));
  }
  return FailWin32(outcome.error, FileRequest::kWrite);
}

DosResult Win32FileRequests::Close(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) return failures_.Fail(dos_error::kInvalidHandle);
  OpenFile file = std::move(found->second);
  handles_.erase(found);

  if (file.access == Access::kReadOnly) {
    if (!::CloseHandle(file.file.Release()))
      return FailWin32(::GetLastError(), FileRequest::kClose);
    return DosResult::Success();
  }
  // Nothing written, or a write failed: the old contents stay, as they are.
  if (file.failed || !file.replacement->begun()) return DosResult::Success();
  if (const DWORD error = file.replacement->Commit(); error != 0) {
    return FailWin32(error, FileRequest::kClose);
  }
  return DosResult::Success();
}

DosResult Win32FileRequests::Rename(const std::string& old_path, const std::string& new_path) {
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
  if (!::MoveFileExW(old_mapped.path.c_str(), new_mapped.path.c_str(), 0)) {
    return FailWin32(::GetLastError(), FileRequest::kRename);
  }
  return DosResult::Success();
}

DosResult Win32FileRequests::FailWin32(DWORD error, FileRequest request) {
  return failures_.Fail(MapWin32Error(error, request));
}

}  // namespace tambriol::platform
