#pragma once
// The file requests of the POSIX stand-in (3Ch, 3Dh, 3Eh, 3Fh, 40h, 56h, 59h) on
// the directory in which the program started, which stands for C:\.
//
// A file opened for writing is replaced as a whole: its old contents stay until the
// handle is closed after writes that all succeeded, and a failed write leaves them
// for good. A read-only file is one without any write permission bit; it is refused
// for writing to every user, root included, as MS-DOS refuses it to every program.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "platform/dos_services.h"
#include "platform/interrupt_vectors.h"
#include "platform/posix_errno_mapping.h"
#include "platform/posix_file_replacement.h"
#include "platform/posix_unique_fd.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

class PosixFileRequests {
 public:
  // Takes the working directory as it is now; device errors go to the routine in
  // vector 24h of `vectors`.
  explicit PosixFileRequests(const InterruptVectors& vectors);

  // False once the working directory has been removed.
  [[nodiscard]] bool WorkingDirectoryExists() const;

  DosResult Open(const std::string& path, Access access);
  DosResult Create(const std::string& path);
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer);
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes);
  DosResult Close(Handle handle);
  DosResult Rename(const std::string& old_path, const std::string& new_path);
  [[nodiscard]] std::uint16_t ExtendedError() const { return failures_.ExtendedError(); }

 private:
  struct OpenFile {
    Access access = Access::kReadOnly;
    UniqueFd fd;                                   // reading
    std::unique_ptr<FileReplacement> replacement;  // writing
    bool failed = false;  // a write failed: the old contents stay, the close only releases
    bool cut = false;     // emptied by a zero-byte write: the close replaces the file
  };

  DosResult AddWriter(const std::string& relative, mode_t mode, uid_t owner, gid_t group);
  DosResult AddHandle(OpenFile file);
  DosResult FailErrno(int error, FileRequest request, bool directory_missing = false);
  DosResult RenameByLink(const std::string& old_relative, const std::string& new_relative);

  RequestFailures failures_;
  UniqueFd working_directory_;
  std::map<Handle, OpenFile> handles_;
};

}  // namespace tambriol::platform
