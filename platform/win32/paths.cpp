/*
 * Turns a DOS path on drive C: into a Win32 path below a given directory. StartDirectory supplies
 * that directory, and MapResolvedPath takes it as an argument without asking the system for it
 * again. The mapping first settles the components as bytes, then widens and appends them one by
 * one, so a single name that does not convert makes the whole path unusable.
 */
#include "platform/win32/paths.h"

#include <vector>

#include "platform/win32/api.h"
#include "platform/win32/calls.h"

namespace tambriol::platform {
namespace {

constexpr UINT kShiftJis = 932;
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Widen(std::string_view bytes, std::wstring& wide) {
  wide.clear();
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    wide.assign(bytes.begin(), bytes.end());
    return true;
  }
  const int size = static_cast<int>(bytes.size());
  // This call only measures. The flag makes invalid bytes fail instead of being replaced by a
  // default character; the bytes 82h A0h give a length of 1.
  const int length =
      ::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return ::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                               length) == length;
}

}  // namespace

std::wstring StartDirectory() {
  std::wstring directory;
  for (DWORD size = MAX_PATH;;) {
    directory.resize(size);
    const DWORD length = win32_calls.GetCurrentDirectoryW(size, directory.data());
    if (length == 0) return {};
    // A length equal to `size` cannot be a success, which leaves room for the zero.
    if (length < size) {
      directory.resize(length);
      break;
    }
    size = length;  // the length it needs, terminating zero included
  }
  while (!directory.empty() && directory.back() == L'\\') directory.pop_back();
  if (directory.starts_with(kLongPrefix)) return directory;
  if (directory.starts_with(L"\\\\")) {
    // Both leading backslashes go: \\srv\share becomes \\?\UNC\srv\share.
    return std::wstring(kLongUncPrefix) + directory.substr(2);
  }
  return std::wstring(kLongPrefix) + directory;
}

MappedPath MapResolvedPath(const std::wstring& start, std::string_view resolved_path) {
  // "C:" alone and "C:X" also end here, having no separator in third place.
  if (resolved_path.size() < 3 || (resolved_path[0] != 'C' && resolved_path[0] != 'c') ||
      resolved_path[1] != ':' || !IsSeparator(resolved_path[2])) {
    return {MappedPath::Kind::kOtherDrive, {}};
  }
  if (start.empty()) return {};
  // The \\?\ form takes every component literally, so "." and ".." are settled here.
  std::vector<std::string_view> components;
  std::string_view rest = resolved_path.substr(3);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (component.empty() || component == ".") continue;
    // With C:\A\..\..\B the first ".." removes A, the second finds nothing to remove, and the
    // result is start\B.
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(component);
  }
  MappedPath mapped{MappedPath::Kind::kOnDriveC, start};
  std::wstring wide;
  for (const std::string_view component : components) {
    if (!Widen(component, wide)) return {};
    mapped.path += L'\\';
    mapped.path += wide;
  }
  // The directory itself: "\\?\C:" without its "\" would be the volume, not its root.
  if (components.empty()) mapped.path += L'\\';
  return mapped;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = win32_calls.GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test a
  // missing path would pass for a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace tambriol::platform
