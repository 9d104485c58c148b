#pragma once
// The file system of the POSIX host: the directory in which the program started,
// held by a handle from the start, so that every name is looked up in it whatever
// becomes of its path. A read-only file is one without any write permission bit; it
// is refused for writing to every user, root included, as MS-DOS refuses it to
// every program.
//
// A run has the directory to itself from its first file request on: an exclusive
// lock on the directory (flock), waited for up to 10 seconds and then done without,
// since anyone who can read the directory can take it and a held lock must never
// stop a run. Nothing that keeps a run safe beside another hangs on it: what a cut run
// left is found by name (files/cut_run.h), and a live run's files by their write lock.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/host_files.h"
#include "platform/posix/system.h"
#include "platform/posix/unique_fd.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

class PosixFiles final : public HostFiles {
 public:
  explicit PosixFiles(RequestFailures& failures);

  bool WorkingDirectoryExists() override;
  void BeginFileWork() override;
  void EndFileWork() override;
  DosResult OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) override;
  DosResult OpenWriter(const std::string& path, bool create, WriterSite& writer) override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  bool ReadMadeReady(const std::string& path, std::string_view suffix, std::string& bytes) override;
  void RemoveMadeReady(const std::string& path, std::string_view suffix) override;
  Archived ArchiveLeft(const std::string& archive, const std::string& log) override;
  [[nodiscard]] DosFailure Map(HostError error, FileRequest request) const override;

 private:
  DosResult FailErrno(int error, FileRequest request, bool directory_missing = false);
  DosResult FailMissing(int error, FileRequest request, const std::string& relative);
  DosResult FailRename(int error, const std::string& old_relative, const std::string& new_relative);
  DosResult RenameByLink(const std::string& old_relative, const std::string& new_relative);
  bool CompletedEarlierRename(const std::string& old_relative, const std::string& new_relative);
  // The name beside the state file last read that bears `suffix`, in ReadDirectory();
  // empty where `path` is not that state file.
  [[nodiscard]] std::string MadeReadyName(const std::string& path, std::string_view suffix) const;
  [[nodiscard]] int ReadDirectory() const;

  RequestFailures& failures_;
  UniqueFd working_directory_;
  bool readable_ = false;  // opened for reading: it can be locked, listed and flushed
  bool locked_ = false;
  bool looked_ = false;  // the directory was seen to exist, and no request failed since
  bool status_known_ = false;
  struct stat directory_status_ {};  // as last seen
  posix_system::MountAndFlags directory_more_;
  // The state file as last opened for reading: the name asked for, its name in its
  // directory (a link's target), its status, and that directory where a link led out
  // of the working one.
  std::string read_relative_;
  std::string read_name_;
  struct stat read_status_ {};
  UniqueFd read_directory_;
};

}  // namespace tambriol::platform
