#include "platform/win32_file_replacement.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace tambriol::platform {
namespace {

// Each new file of this process gets its own number; with the process id the name
// is unique unless a crashed run of the same id left one, and then the next is tried.
std::atomic<unsigned> new_file_counter{0};
constexpr int kNameAttempts = 100;
constexpr std::size_t kMaxComponent = 255;  // characters in one name on NTFS and FAT
// The attributes a replacement keeps; the others describe the old file itself.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kMaxWriteChunk = 1U << 20;

std::wstring NewFilePath(const std::wstring& final_path) {
  const std::wstring suffix = L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(new_file_counter.fetch_add(1));
  const std::size_t slash = final_path.rfind(L'\\');
  const std::size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
  // Keep the name within the file system's limit by shortening the old name's part.
  const std::size_t room = kMaxComponent > suffix.size() ? kMaxComponent - suffix.size() : 0;
  const std::size_t name_length = std::min(final_path.size() - name_start, room);
  return final_path.substr(0, name_start + name_length) + suffix;
}

}  // namespace

Win32FileReplacement::Win32FileReplacement(std::wstring final_path, DWORD attributes)
    : final_path_(std::move(final_path)), attributes_(attributes & kKeptAttributes) {}

Win32FileReplacement::~Win32FileReplacement() { Abandon(); }

DWORD Win32FileReplacement::Begin() {
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kNameAttempts && !new_file_.valid(); ++attempt) {
    new_path_ = NewFilePath(final_path_);
    new_file_ = UniqueHandle(::CreateFileW(new_path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           attributes_ == 0 ? FILE_ATTRIBUTE_NORMAL : attributes_,
                                           nullptr));
    if (new_file_.valid()) return 0;
    error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  new_path_.clear();
  return error;
}

Win32FileReplacement::WriteOutcome Win32FileReplacement::Write(
    std::span<const std::uint8_t> bytes) {
  WriteOutcome outcome;
  while (outcome.stored < bytes.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - outcome.stored, kMaxWriteChunk));
    DWORD written = 0;
    if (!::WriteFile(new_file_.get(), bytes.data() + outcome.stored, chunk, &written, nullptr)) {
      outcome.error = ::GetLastError();
      return outcome;
    }
    // A write that stores nothing and reports nothing would loop for ever.
    if (written == 0) {
      outcome.error = ERROR_DISK_FULL;
      return outcome;
    }
    outcome.stored += written;
  }
  if (!::FlushFileBuffers(new_file_.get())) {
    // Bytes that never reach the disk were not stored.
    outcome.error = ::GetLastError();
    outcome.stored = 0;
  }
  return outcome;
}

DWORD Win32FileReplacement::Commit() {
  // A file that only had its cut (nothing written) is flushed here for the first time.
  if (!::FlushFileBuffers(new_file_.get())) {
    const DWORD error = ::GetLastError();
    Abandon();
    return error;
  }
  if (!::CloseHandle(new_file_.Release())) {
    const DWORD error = ::GetLastError();
    Abandon();
    return error;
  }
  if (!::MoveFileExW(new_path_.c_str(), final_path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    Abandon();
    return error;
  }
  new_path_.clear();
  return 0;
}

void Win32FileReplacement::Abandon() {
  new_file_.Reset();
  if (!new_path_.empty()) {
    ::DeleteFileW(new_path_.c_str());
    new_path_.clear();
  }
}

}  // namespace tambriol::platform
