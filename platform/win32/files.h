#pragma once
// The file system of the Win32 host: the directory in which the program started,
// which stands for C:\. Files are shared between programs as in MS-DOS's
// compatibility mode: a reader lets others read alongside, a writer lets no one in,
// so a file that another program holds without sharing is refused with a sharing
// violation. A read-only file is refused for writing, also where the system would
// let an administrator through.
//
// Every file is judged on its handle before it is read or replaced
// (win32/judged_files.h): a reparse point, a file found elsewhere than under the name
// asked for, and for a privileged run a state file of more than one name, are refused
// as access denied; when writing, before the log is renamed. So is a state file held
// by a program that does not share deleting it.
//
// A run has the directory to itself from its first file request on: a named mutex
// named after the directory's volume serial number and file ID (not its path, which
// has many spellings), waited for up to 10 seconds and then done without.

#include <memory>
#include <string>
#include <string_view>

#include "platform/host_files.h"
#include "platform/request_failures.h"
#include "platform/win32/api.h"
#include "platform/win32/replacement_site.h"
#include "platform/win32/unique_handle.h"

namespace tambriol::platform {

class Win32Files final : public HostFiles {
 public:
  explicit Win32Files(RequestFailures& failures);

  // The requests, on paths below the start directory.
  DosResult OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) override;
  DosResult OpenWriter(const std::string& path, bool create, WriterSite& writer) override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  // What a replacement site's errors mean (win32/error_mapping.h).
  [[nodiscard]] DosFailure Map(HostError error, FileRequest request) const override;
  // What a run cut short left beside the state file last read: files owned as this
  // run's new files are, opened without sharing to be removed (a live run holds its own
  // so), and an archive that exists.
  bool ReadMadeReady(const std::string& path, std::string_view suffix, std::string& bytes) override;
  void RemoveMadeReady(const std::string& path, std::string_view suffix) override;
  Archived ArchiveLeft(const std::string& archive, const std::string& log) override;

  // The start directory itself, and the mutex that gives it to one run at a time.
  bool WorkingDirectoryExists() override;
  void BeginFileWork() override;
  void EndFileWork() override;

 private:
  DosResult AddWriter(Win32Place place, WriterSite& writer);
  // Where a file of the start directory at `mapped` must finally be; empty when the
  // directory's own final path cannot be had.
  std::wstring ExpectedFinalPath(const std::wstring& mapped);
  // Opens an existing file and judges it; 0, or the error.
  static DWORD OpenJudged(const std::wstring& path, const std::wstring& expected, DWORD access,
                          DWORD sharing, UniqueHandle& file);
  DosResult FailWin32(DWORD error, FileRequest request);

  RequestFailures& failures_;
  std::wstring start_directory_;
  std::wstring directory_final_;  // the start directory's final path, once asked for
  bool directory_final_known_ = false;
  UniqueHandle lock_;
  bool locked_ = false;
  // The state file as last opened for reading: the path asked for, where it finally is.
  std::string read_path_;
  std::wstring read_final_path_;
};

}  // namespace tambriol::platform
