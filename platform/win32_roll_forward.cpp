#include "platform/win32_roll_forward.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/replacement.h"
#include "platform/roll_forward.h"
#include "platform/win32_calls.h"
#include "platform/win32_judged_files.h"
#include "platform/win32_replacement_site.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {
namespace {

// A made-ready state file is one state: a few dozen bytes.
constexpr DWORD kLongestPrepared = 256;

}  // namespace

bool RollForward(const std::wstring& path, UniqueHandle& state) {
  BY_HANDLE_FILE_INFORMATION identity{};
  if (!win32_calls.GetFileInformationByHandle(state.get(), &identity)) return false;
  const std::string suffix = NewFileSuffix(PreparedNameOf(identity));
  const std::wstring prepared =
      NewFilePrefix(path, suffix.size()) + std::wstring(suffix.begin(), suffix.end());
  // Without sharing: a live run holds its new file so, and then this open fails.
  UniqueHandle file(win32_calls.CreateFileW(prepared.c_str(), GENERIC_READ | DELETE, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION found{};
  if (JudgeOpened(file.get(), prepared, found) != 0 || found.nNumberOfLinks != 1 ||
      !OwnedByRunner(file.get())) {
    return false;
  }
  std::array<char, kLongestPrepared> bytes{};
  DWORD count = 0;
  if (!win32_calls.ReadFile(file.get(), bytes.data(), kLongestPrepared, &count, nullptr)) {
    return false;
  }
  const std::optional<std::string> archive =
      ArchiveNameOfState(std::string_view(bytes.data(), count));
  if (!archive) return false;  // not a state of ours: left as it is
  const std::size_t slash = path.rfind(L'\\');
  const std::wstring directory = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  const DWORD archived = win32_calls.GetFileAttributesW(
      (directory + std::wstring(archive->begin(), archive->end())).c_str());
  if (archived == INVALID_FILE_ATTRIBUTES) {
    // Cut before its rename of the log: what it made ready is not wanted. Only where
    // the archive is certainly missing; any other failure to look leaves the record.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) DeleteThroughHandle(file.get());
    return false;
  }
  if ((archived & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  // The log was renamed: the state file takes what the cut run made ready for it,
  // once this run lets go of the old one. Where that fails, the record stays for a
  // later run, and this one reads the state file as it is.
  file.Reset();
  state.Reset();
  ReplaceByName(prepared, path);
  return true;
}

}  // namespace tambriol::platform
