#include "platform/win32_roll_forward.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/replacement.h"
#include "platform/roll_forward.h"
#include "platform/win32_calls.h"
#include "platform/win32_replacement_site.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {
namespace {

// A made-ready state file is one state: a few dozen bytes.
constexpr DWORD kLongestPrepared = 256;

struct LocalFreeing {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// Whether `sid` is the one of `kind` (TokenUser or TokenOwner) in the process's token.
bool TokenNames(HANDLE token, TOKEN_INFORMATION_CLASS kind, PSID sid) {
  std::array<unsigned char, 256> buffer{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, kind, buffer.data(), buffer.size(), &size)) return false;
  // Both begin with the SID they name.
  PSID named = kind == TokenUser ? reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner;
  return ::EqualSid(sid, named) != 0;
}

// Whether the file is owned as this process's new files are: by its user, or by the
// owner its token gives new objects (the administrators, for an elevated run).
bool OwnedAsOurs(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win32_calls.GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalFreeing> held(descriptor);
  HANDLE token = nullptr;
  if (owner == nullptr || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const UniqueHandle token_held(token);
  return TokenNames(token, TokenUser, owner) || TokenNames(token, TokenOwner, owner);
}

}  // namespace

bool RollForward(const std::wstring& path, UniqueHandle& state) {
  BY_HANDLE_FILE_INFORMATION identity{};
  if (!win32_calls.GetFileInformationByHandle(state.get(), &identity)) return false;
  const std::string suffix = NewFileSuffix(PreparedNameOf(identity));
  const std::wstring prepared =
      NewFilePrefix(path, suffix.size()) + std::wstring(suffix.begin(), suffix.end());
  // Without sharing: a live run holds its new file so, and then this open fails.
  UniqueHandle file(win32_calls.CreateFileW(prepared.c_str(), GENERIC_READ, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return false;
  BY_HANDLE_FILE_INFORMATION found{};
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!win32_calls.GetFileInformationByHandle(file.get(), &found) ||
      (found.dwFileAttributes & kNotAFile) != 0 || found.nNumberOfLinks != 1 ||
      !OwnedAsOurs(file.get())) {
    return false;
  }
  std::array<char, kLongestPrepared> bytes{};
  DWORD count = 0;
  const bool read =
      win32_calls.ReadFile(file.get(), bytes.data(), kLongestPrepared, &count, nullptr);
  file.Reset();
  const std::optional<std::string> archive =
      read && count > 0 ? ArchiveNameOfState(std::string_view(bytes.data(), count)) : std::nullopt;
  const std::size_t slash = path.rfind(L'\\');
  const std::wstring directory = slash == std::wstring::npos ? L"" : path.substr(0, slash + 1);
  const DWORD archived =
      archive ? win32_calls.GetFileAttributesW(
                    (directory + std::wstring(archive->begin(), archive->end())).c_str())
              : INVALID_FILE_ATTRIBUTES;
  if (archived == INVALID_FILE_ATTRIBUTES || (archived & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Cut before its rename of the log: what it made ready is not wanted.
    win32_calls.DeleteFileW(prepared.c_str());
    return false;
  }
  // The log was renamed: the state file takes what the cut run made ready for it,
  // once this run lets go of the old one.
  state.Reset();
  win32_calls.MoveFileExW(prepared.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return true;
}

}  // namespace tambriol::platform
