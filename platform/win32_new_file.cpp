/*
 * Gathers a file's new contents in a separately named file in the same directory, then moves that
 * file over the old one. Make creates it, Write fills it, MakeDurable flushes it and PutInPlace
 * closes and renames it, in that order. The steps share the open handle and the new path; while
 * the path is set, Abandon, which the destructor also calls, deletes that file.
 */
#define _CRT_RAND_S  // rand_s: random bits from the system
#include "platform/win32_new_file.h"

#include <stdlib.h>

#include <algorithm>
#include <cwchar>
#include <utility>

namespace tambriol::platform {
namespace {

constexpr int kNameAttempts = 100;
constexpr std::size_t kMaxComponent = 255;  // characters in one name on NTFS and FAT
// The attributes a replacement keeps; the others describe the old file itself.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
constexpr DWORD kMaxWriteChunk = 1U << 20;

// Random bits, so that no run's leftover can stand in the way of a new name.
std::uint64_t RandomBits() {
  // If rand_s fails, process ID and tick count stand in; they may repeat, which Make's retries
  // absorb.
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) {
    high = ::GetCurrentProcessId();
    low = ::GetTickCount();
  }
  return static_cast<std::uint64_t>(high) << 32 | low;
}

std::size_t NameStart(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// The old path shortened to leave room for the suffix within one name.
std::wstring PrefixOf(const std::wstring& final_path) {
  const std::size_t name_start = NameStart(final_path);
  constexpr std::size_t kSuffix = 5 + 16;  // ".tmp-" and the digits
  // 255 - 21 leaves 234 characters: a 250-character name keeps its first 234 and comes to exactly
  // 255 with the suffix, while a 9-character name stays whole.
  const std::size_t name_length = std::min(final_path.size() - name_start, kMaxComponent - kSuffix);
  return final_path.substr(0, name_start + name_length) + L".tmp-";
}

std::wstring NewFilePath(const std::wstring& final_path, std::uint64_t bits) {
  wchar_t digits[17];
  std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(bits));
  return PrefixOf(final_path) + digits;
}

}  // namespace

Win32NewFile::Win32NewFile(std::wstring final_path, DWORD attributes, bool clear_leftovers)
    : final_path_(std::move(final_path)),
      attributes_(attributes & kKeptAttributes),
      clear_leftovers_(clear_leftovers) {}

Win32NewFile::~Win32NewFile() { Abandon(); }

void Win32NewFile::ClearLeftovers() {
  // Cleared before the search, so that a second Make does not sweep again, whatever this one
  // finds.
  clear_leftovers_ = false;
  const std::wstring prefix = PrefixOf(final_path_);
  const std::wstring directory = final_path_.substr(0, NameStart(final_path_));
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((prefix + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ::DeleteFileW((directory + found.cFileName).c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

HostError Win32NewFile::Make() {
  if (clear_leftovers_) ClearLeftovers();
  DWORD error = ERROR_FILE_EXISTS;
  std::uint64_t bits = RandomBits();
  // CREATE_NEW refuses an existing name, and only that refusal moves on to the next number;
  // another error ends the loop at once.
  for (int attempt = 0; attempt < kNameAttempts && !new_file_.valid(); ++attempt, ++bits) {
    new_path_ = NewFilePath(final_path_, bits);
    new_file_ = UniqueHandle(::CreateFileW(new_path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           attributes_ == 0 ? FILE_ATTRIBUTE_NORMAL : attributes_,
                                           nullptr));
    if (new_file_.valid()) return 0;
    error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  // With no file made, a path left here would let Abandon delete a file that belongs to someone
  // else.
  new_path_.clear();
  return error;
}

HostError Win32NewFile::Write(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  stored = 0;
  while (stored < bytes.size()) {
    // At most 1 MiB a call: 2.5 MiB goes out in three, and stored keeps the count when a later one
    // fails.
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - stored, kMaxWriteChunk));
    DWORD written = 0;
    if (!::WriteFile(new_file_.get(), bytes.data() + stored, chunk, &written, nullptr)) {
      return ::GetLastError();
    }
    // A write that stores nothing and reports nothing would loop for ever.
    if (written == 0) return ERROR_DISK_FULL;
    stored += written;
  }
  return 0;
}

HostError Win32NewFile::MakeDurable() {
  return ::FlushFileBuffers(new_file_.get()) ? 0 : ::GetLastError();
}

NewFile::Placed Win32NewFile::PutInPlace() {
  Placed placed;
  // The file was opened without sharing, so the handle has to be closed before the move. Release
  // gives it up first, so that Abandon does not close it again after a failure.
  if (!::CloseHandle(new_file_.Release())) {
    placed.error = ::GetLastError();
    Abandon();
    return placed;
  }
  if (!::MoveFileExW(new_path_.c_str(), final_path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    placed.error = ::GetLastError();
    Abandon();
    return placed;
  }
  new_path_.clear();
  placed.replaced = true;
  return placed;
}

void Win32NewFile::Abandon() {
  // Closed before the deletion, which the unshared handle would block.
  new_file_.Reset();
  if (!new_path_.empty()) {
    ::DeleteFileW(new_path_.c_str());
    new_path_.clear();
  }
}

}  // namespace tambriol::platform
