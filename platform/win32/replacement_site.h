#pragma once
// Where a file opened for writing is replaced on Windows: beside the old file, which
// was judged on its handle to be a plain file found under its own name
// (win32/judged_files.h). The new file is made with CREATE_NEW and takes over the old
// one's attributes and DACL; it is moved over the old file writing through to the
// disk (ReplaceByName), and where that fails after the log was renamed, a new file
// under the name a next run looks for stays for that run to finish.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/replacement_site.h"
#include "platform/win32/unique_handle.h"

namespace tambriol::platform {

// The old file's DACL, which the new file takes over as ReplaceFileW would: its own
// entries, and whether it inherits the directory's.
struct KeptDacl {
  struct LocalFreeing {
    void operator()(void* memory) const { ::LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreeing> descriptor;  // holds `dacl`
  PACL dacl = nullptr;                             // none: nothing to take over
  bool inherits = true;
};

// The DACL of the file behind `file` (opened with READ_CONTROL, as GENERIC_WRITE is);
// none where the file system keeps none.
KeptDacl DaclOf(HANDLE file);

// The old path, its name shortened to leave room for a suffix of this length.
std::wstring NewFilePrefix(const std::wstring& final_path, std::size_t suffix_length);

// What the site knows of the old file.
struct Win32Place {
  std::wstring path;  // the old file's full path, its name as on the disk
  DWORD attributes = 0;
  KeptDacl dacl;
  // Nonzero: the old file must not be replaced, for this reason (making the new file
  // fails with it, before the log is renamed).
  DWORD refusal = 0;
};

class Win32ReplacementSite final : public ReplacementSite {
 public:
  explicit Win32ReplacementSite(Win32Place place);
  ~Win32ReplacementSite() override = default;
  Win32ReplacementSite(const Win32ReplacementSite&) = delete;
  Win32ReplacementSite& operator=(const Win32ReplacementSite&) = delete;

  // The new file, by handle: CreateFileW with CREATE_NEW and the old attributes,
  // WriteFile, FlushFileBuffers, CloseHandle, DeleteFileW.
  HostError MakeNew(std::string_view suffix, bool& taken) override;
  HostError WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) override;
  HostError FlushNew() override;
  HostError CloseNew() override;
  void RemoveNew() override;
  // Its place: MoveFileExW over the old file, written through, which also keeps the
  // directory's entry on the disk (FlushDirectory has nothing left to do).
  HostError RenameNewOver() override;
  HostError TakeOverAttributes() override;
  // Its name: rand_s; leftovers found with FindFirstFileW on the name's prefix.
  bool FillRandom(std::span<std::uint8_t> bytes) override;
  void ListSuffixes(std::size_t suffix_length,
                    const std::function<void(std::string_view)>& visit) override;
  void RemoveLeftover(std::string_view suffix) override;
  // Never in place (InPlace left as it is): any run that may write the old file may
  // make one beside it.

 private:
  // The old path, its name shortened to leave room for a suffix of this length.
  [[nodiscard]] std::wstring Prefix(std::size_t suffix_length) const;

  Win32Place place_;
  UniqueHandle new_file_;
  std::wstring new_path_;  // empty when there is no new file on the disk
};

}  // namespace tambriol::platform
