#pragma once
// What the tests of the Win32 stand-in share: a scratch working directory with an
// awkward path, and small file helpers that go around the stand-in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/api.h"

namespace tambriol::platform::win32_test {

// A fresh directory made the working directory, with a blank and a non-ASCII letter
// in its path, at least `min_length` characters long; the old working directory
// comes back after.
class ScratchWorkingDirectory {
 public:
  explicit ScratchWorkingDirectory(std::size_t min_length = 0) {
    wchar_t saved[MAX_PATH + 1] = {};
    ::GetCurrentDirectoryW(MAX_PATH + 1, saved);
    saved_ = saved;
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base = std::wstring(temp) + L"tambriol win32 \u00E4-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(::GetTickCount64());
    for (int n = 0;; ++n) {
      std::wstring candidate = base + L"-" + std::to_wstring(n);
      if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
        top_ = candidate;
        break;
      }
      if (n > 100) std::abort();
    }
    path_ = top_;
    while (path_.size() < min_length) {
      std::wstring step = L"\\level " + std::to_wstring(path_.size()) + L" \u65E5";
      // The last step makes the length exact: the system takes a working directory
      // only up to MAX_PATH.
      if (path_.size() + step.size() + 12 > min_length) {
        step.resize(std::max(step.size(), min_length - path_.size()), L'x');
      }
      path_ += step;
      if (!::CreateDirectoryW(path_.c_str(), nullptr)) std::abort();
    }
    if (!::SetCurrentDirectoryW(path_.c_str())) std::abort();
  }
  ~ScratchWorkingDirectory() {
    ::SetCurrentDirectoryW(saved_.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + top_), ignored);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

  [[nodiscard]] const std::wstring& path() const { return path_; }
  // A name in the directory, in the \\?\ form that reaches it at any depth.
  [[nodiscard]] std::wstring operator/(const std::wstring& name) const {
    return L"\\\\?\\" + path_ + L"\\" + name;
  }

 private:
  std::wstring saved_;
  std::wstring top_;
  std::wstring path_;
};

inline void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good());
}

inline std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in a directory, "." and ".." left out.
inline std::vector<std::wstring> Names(const std::wstring& directory) {
  std::vector<std::wstring> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(L"\\\\?\\" + directory))) {
    names.push_back(entry.path().filename().wstring());
  }
  return names;
}

// A handle on `path` that another program might hold, with the sharing and access given.
inline HANDLE HoldFile(const std::wstring& path, DWORD sharing,
                       DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return ::CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

}  // namespace tambriol::platform::win32_test
