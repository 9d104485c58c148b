#pragma once
// The new contents of a file opened for writing, gathered in a new file of its own
// beside the old one, so that the old contents stay whole until the new ones are
// on the disk and a single move puts them in the old one's place. A crash at any
// moment leaves the old or the new contents, and at most one new file that nothing
// reads ("<name>.tmp-<pid>-<n>").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/win32_unique_handle.h"

namespace tambriol::platform {

class Win32FileReplacement {
 public:
  // `final_path`: where the file finally is (a symbolic link's target, not the
  // link); `attributes`: what the new file takes over from the old one.
  Win32FileReplacement(std::wstring final_path, DWORD attributes);
  // An unfinished new file is removed: the old contents stay.
  ~Win32FileReplacement();
  Win32FileReplacement(const Win32FileReplacement&) = delete;
  Win32FileReplacement& operator=(const Win32FileReplacement&) = delete;

  // Creates the new file, still empty. Returns 0, or the Win32 error.
  DWORD Begin();
  [[nodiscard]] bool begun() const { return new_file_.valid(); }

  struct WriteOutcome {
    std::size_t stored = 0;
    DWORD error = 0;  // 0 when every byte is stored
  };
  // Appends the bytes, retrying partial writes, then flushes them to the disk so
  // that a full disk or a device error shows here and not after the move.
  WriteOutcome Write(std::span<const std::uint8_t> bytes);

  // Flushes and closes the new file and moves it over the old one, writing through
  // to the disk. Returns 0, or the Win32 error; on an error the old contents stay.
  DWORD Commit();

  // Removes the new file; the old contents stay. Nothing is left to do afterwards.
  void Abandon();

  [[nodiscard]] const std::wstring& new_file_path() const { return new_path_; }

 private:
  std::wstring final_path_;
  DWORD attributes_;
  UniqueHandle new_file_;
  std::wstring new_path_;  // empty when there is no new file on the disk
};

}  // namespace tambriol::platform
