#pragma once
// The new contents of a file opened for writing on Windows, gathered in a new file
// of its own beside the old one ("<name>.tmp-<16 hex digits>"), flushed, and moved
// over the old one in one step, writing through to the disk. A crash at any moment
// leaves the old or the new contents.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host_files.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {

class Win32NewFile final : public NewFile {
 public:
  // `final_path`: where the file finally is (a symbolic link's target, not the
  // link); `attributes`: what the new file takes over from the old one;
  // `clear_leftovers`: no other run can be writing beside it now.
  Win32NewFile(std::wstring final_path, DWORD attributes, bool clear_leftovers);
  ~Win32NewFile() override;
  Win32NewFile(const Win32NewFile&) = delete;
  Win32NewFile& operator=(const Win32NewFile&) = delete;

  // CreateFileW with CREATE_NEW; DeleteFileW.
  HostError Make() override;
  void Abandon() override;
  // WriteFile; FlushFileBuffers; MoveFileExW over the old file, written through.
  HostError Write(std::span<const std::uint8_t> bytes, std::size_t& stored) override;
  HostError MakeDurable() override;
  Placed PutInPlace() override;

 private:
  void ClearLeftovers();

  std::wstring final_path_;
  DWORD attributes_;
  bool clear_leftovers_;
  UniqueHandle new_file_;
  std::wstring new_path_;  // empty when there is no new file on the disk
};

}  // namespace tambriol::platform
