#pragma once
// The file system of the Win32 host: the directory in which the program started,
// which stands for C:\. Files are shared between programs as in MS-DOS's
// compatibility mode: a reader lets others read alongside, a writer lets no one in,
// so a file that another program holds without sharing is refused with a sharing
// violation. A read-only file is refused for writing, also where the system would
// let an administrator through.
//
// A run has the directory to itself from its first file request on: a named mutex
// named after the directory's volume serial number and file ID (not its path, which
// has many spellings), waited for up to 10 seconds and then done without.

#include <memory>
#include <string>
#include <string_view>

#include "platform/host_files.h"
#include "platform/request_failures.h"
#include "platform/win32_api.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {

class Win32Files final : public HostFiles {
 public:
  explicit Win32Files(RequestFailures& failures);

  // The requests, on paths below the start directory.
  DosResult OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) override;
  DosResult OpenWriter(const std::string& path, bool create, std::unique_ptr<NewFile>& file,
                       bool& emptied) override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  // What a run cut short left beside the state file last read: files owned as this
  // run's new files are, opened without sharing to be removed (a live run holds its own
  // so), and an archive that exists.
  bool ReadMadeReady(const std::string& path, std::string_view suffix, std::string& bytes) override;
  void RemoveMadeReady(const std::string& path, std::string_view suffix) override;
  Archived ArchiveLeft(const std::string& archive, const std::string& log) override;
  [[nodiscard]] DosFailure Map(HostError error, FileRequest request) const override;
  [[nodiscard]] bool IsDiskFull(HostError error) const override;

  // The start directory itself, and the mutex that gives it to one run at a time.
  bool WorkingDirectoryExists() override;
  void BeginFileWork() override;
  void EndFileWork() override;

 private:
  DosResult AddWriter(const UniqueHandle& file, const std::wstring& path, DWORD attributes,
                      std::unique_ptr<NewFile>& new_file);
  DosResult FailWin32(DWORD error, FileRequest request);

  RequestFailures& failures_;
  std::wstring start_directory_;
  UniqueHandle lock_;
  bool locked_ = false;
  bool leftovers_cleared_ = false;
  // The state file as last opened for reading: the path asked for, where it finally is.
  std::string read_path_;
  std::wstring read_final_path_;
};

}  // namespace tambriol::platform
