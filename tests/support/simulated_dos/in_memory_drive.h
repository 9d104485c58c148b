#pragma once
// Drive C: of the simulated MS-DOS, held in memory: its directories and files, the
// handles open on them, and the INT 21h file requests that reach it. A file opened for
// writing gets its new contents at the close; the drive itself never fails a write, so
// only fault injection above it can, through the discarding close.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/fault_injection.h"

namespace tambriol::platform {

class InMemoryDrive final : public DiscardingClose {
 public:
  InMemoryDrive();

  // --- The drive, as a test sets it up -------------------------------------------
  // The current directory, without leading or trailing "\" ("" is the root). Its
  // directories are made as needed.
  void SetCurrentDirectory(std::string_view directory);
  void AddDirectory(std::string_view directory);  // e.g. "LOGS\\OLD", from the root
  // Takes the directory's files and subdirectories with it.
  void RemoveDirectory(std::string_view directory);
  // 47h fails (as for a drive that cannot be read).
  void SetCurrentDirectoryUnavailable(bool unavailable) { directory_unavailable_ = unavailable; }
  void SetMaxOpenHandles(int count) { max_open_handles_ = count; }

  // Files: a plain name is taken in the current directory, "C:\..." as it stands.
  // SetFile makes the file's directories as needed.
  void SetFile(std::string_view name, std::string_view bytes);
  void RemoveFile(std::string_view name);
  void SetReadOnly(std::string_view name, bool read_only);
  // Another program holds the file: opening it is denied with a sharing violation.
  void SetHeldByAnotherProgram(std::string_view name, bool held);
  [[nodiscard]] std::optional<std::string> File(std::string_view name) const;
  [[nodiscard]] bool Exists(std::string_view name) const;
  // The names of the files in the current directory, sorted.
  [[nodiscard]] std::vector<std::string> FileNames() const;
  // The same with each file's bytes.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> FilesWithBytes() const;
  [[nodiscard]] int OpenHandleCount() const { return static_cast<int>(handles_.size()); }

  // --- File requests ---------------------------------------------------------------
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory);
  DosResult Open(const std::string& path, Access access);
  DosResult Create(const std::string& path);
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer);
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes);
  DosResult Close(Handle handle);
  DosResult CloseDiscarding(Handle handle) override;
  [[nodiscard]] std::uint16_t ExtendedError() const { return extended_error_; }
  DosResult Rename(const std::string& old_path, const std::string& new_path);

 private:
  struct OpenFile {
    std::string path;
    Access access = Access::kReadOnly;
    std::size_t position = 0;
    // The new contents of a file opened for writing, from its first write on.
    std::optional<std::string> pending;
  };

  std::string FullPath(std::string_view name) const;
  std::string CurrentDirectoryPath() const;
  // The directory that holds a full file path exists.
  bool ParentExists(std::string_view full_path) const;
  void MakeDirectories(std::string_view full_directory);
  std::optional<Handle> FreeHandle() const;
  // A failure becomes the extended error that 59h reports.
  DosResult Fail(std::uint16_t code, std::uint16_t extended = 0);
  // The drive and the directory of a path, as open, create and rename check them.
  std::optional<DosResult> Unreachable(const std::string& path);

  std::string current_directory_;
  bool directory_unavailable_ = false;
  std::set<std::string> directories_;  // full paths without trailing "\", "C:" is the root
  std::map<std::string, std::string> files_;
  std::set<std::string> read_only_;
  std::set<std::string> held_;
  std::map<Handle, OpenFile> handles_;
  int max_open_handles_ = 15;
  std::uint16_t extended_error_ = 0;
};

}  // namespace tambriol::platform
