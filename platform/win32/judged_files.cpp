/*
 * Puts questions about a file to the system through its open handle and weighs the answers against
 * what the caller expects. JudgeOpened looks at the attributes first and then, where a path is
 * expected, at the final path, which FinalPath fetches and SamePath compares. OwnedByRunner and
 * DeleteThroughHandle take the same handle, so a caller can judge a file and delete it without
 * naming it a second time. ReplaceByName works on names instead and goes through its ways of
 * replacing in order, a later one being tried only after the earlier ones failed.
 */
#include "platform/win32/judged_files.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/calls.h"
#include "platform/win32/unique_handle.h"

namespace tambriol::platform {
namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kNtPrefix = L"\\??\\";
// FILE_INFO_BY_HANDLE_CLASS values of Windows 10, which the headers give only to
// programs built for it alone.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosix = 0x2;
constexpr DWORD kRenameReplace = 0x1;
constexpr DWORD kRenamePosix = 0x2;

// GetSecurityInfo allocates the descriptor it returns, and its caller must give it back with
// LocalFree.
struct LocalFreeing {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// Whether `sid` is the one of `kind` (TokenUser or TokenOwner) in the token.
bool TokenNames(HANDLE token, TOKEN_INFORMATION_CLASS kind, PSID sid) {
  // A SID takes at most 68 bytes, so the structure and the SID it points to fit in 256. A failed
  // query counts as no match.
  std::array<unsigned char, 256> buffer{};
  DWORD size = 0;
  if (!::GetTokenInformation(token, kind, buffer.data(), buffer.size(), &size)) return false;
  // Both begin with the SID they name.
  PSID named = kind == TokenUser ? reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner;
  return ::EqualSid(sid, named) != 0;
}

// A rename that another program's open handle does not stop, where the system has it.
bool RenamePosix(const std::wstring& replacement, const std::wstring& replaced) {
  // DELETE is the right that a rename needs on the file it moves. With the reparse point flag a
  // link would itself be moved, not its target.
  const UniqueHandle moving(win32_calls.CreateFileW(
      replacement.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!moving.valid()) return false;
  // The native form of the \\?\ path, which the rename takes as it is.
  std::wstring target = replaced;
  if (target.starts_with(kLongPrefix)) target.replace(0, kLongPrefix.size(), kNtPrefix);
  // Counted in bytes, without a terminating zero: a target of 20 characters gives 40. The prefix
  // exchanged above has four characters in either form, so the length stays the same.
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The Ex class reads the first four bytes of the structure as flags, here 0x3, where the older
  // class reads a single BOOLEAN.
  const DWORD flags = kRenameReplace | kRenamePosix;  // in place of ReplaceIfExists
  std::memcpy(buffer.data(), &flags, sizeof flags);
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  return win32_calls.SetFileInformationByHandle(moving.get(), kRenameInfoEx, buffer.data(),
                                                static_cast<DWORD>(buffer.size())) != 0;
}

}  // namespace

std::wstring FinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  // On success the call returns the length without the zero, on a short buffer the size with it. A
  // path of 300 characters makes the first call return 301; the second, given 301, returns 300 and
  // passes the test. A path that grew in between ends as empty.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = win32_calls.GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.assign(length, L'\0');  // the size it needs, terminating zero included
  }
  return {};
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  // An ordinal comparison does not depend on the user's locale. A failed call returns 0, which
  // counts as different.
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

DWORD JudgeOpened(HANDLE file, const std::wstring& expected,
                  BY_HANDLE_FILE_INFORMATION& information) {
  if (!win32_calls.GetFileInformationByHandle(file, &information)) return ::GetLastError();
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // Refused also where no path is expected; `information` is already filled in by then.
  if ((information.dwFileAttributes & kNotAFile) != 0) return ERROR_ACCESS_DENIED;
  if (expected.empty()) return 0;
  const std::wstring final_path = FinalPath(file);
  // A final path that cannot be had is refused just as a different one is.
  return !final_path.empty() && SamePath(final_path, expected) ? 0 : ERROR_ACCESS_DENIED;
}

bool RunIsPrivileged() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  const UniqueHandle held(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // A failed elevation query decides nothing: the group check below does.
  if (::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0) {
    return true;
  }
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
    return true;  // not known: judged as the stricter case
  }
  BOOL member = FALSE;
  // Membership counts only where the group is enabled in the token, so an administrator running
  // with a filtered token, which holds the group for denying only, is not a member here.
  const BOOL checked = ::CheckTokenMembership(nullptr, administrators, &member);
  ::FreeSid(administrators);
  return checked == 0 || member != 0;
}

bool OwnedByRunner(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (win32_calls.GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  // `owner` points into this descriptor, which must therefore outlive both comparisons at the end.
  const std::unique_ptr<void, LocalFreeing> held(descriptor);
  HANDLE token = nullptr;
  if (owner == nullptr || !::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return false;
  }
  const UniqueHandle token_held(token);
  return TokenNames(token, TokenUser, owner) || TokenNames(token, TokenOwner, owner);
}

bool DeleteThroughHandle(HANDLE file) {
  DWORD posix = kDispositionDelete | kDispositionPosix;
  // Any failure here, not just an unknown class, leads on to the plain disposition, whose result
  // is then the answer.
  if (win32_calls.SetFileInformationByHandle(file, kDispositionInfoEx, &posix, sizeof posix)) {
    return true;
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  return win32_calls.SetFileInformationByHandle(file, FileDispositionInfo, &plain, sizeof plain) !=
         0;
}

DWORD ReplaceByName(const std::wstring& replacement, const std::wstring& replaced) {
  if (win32_calls.MoveFileExW(replacement.c_str(), replaced.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  // Saved at once, as the calls below overwrite the thread's last error. Once every fallback has
  // failed, the caller still gets this first one.
  const DWORD error = ::GetLastError();
  // Access denied is also what a rename over a file that someone holds open gives.
  if (error != ERROR_ACCESS_DENIED) return error;
  if (RenamePosix(replacement, replaced)) return 0;
  // ReplaceFileW takes the replaced file first, the other way round from MoveFileExW. The null
  // third argument means that no backup of the old file is kept.
  if (win32_calls.ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr, 0, nullptr,
                               nullptr)) {
    return 0;
  }
  // The old file went, the new one kept its name: nothing is in the way of the move now.
  if (::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
      win32_calls.MoveFileExW(replacement.c_str(), replaced.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return error;
}

}  // namespace tambriol::platform
