#pragma once
// The file requests of the Win32 stand-in (3Ch, 3Dh, 3Eh, 3Fh, 40h, 56h, 59h) on
// the directory in which the program started, which stands for C:\.
//
// Files are shared between programs as in MS-DOS's compatibility mode: a reader
// lets others read alongside, a writer lets no one in, so a file that another
// program holds without sharing is refused with a sharing violation. A file opened
// for writing is replaced as a whole: its old contents stay until the handle is
// closed after writes that all succeeded, and a failed write leaves them for good.
// A read-only file is refused for writing, also where the system would let an
// administrator through.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "platform/dos_services.h"
#include "platform/interrupt_vectors.h"
#include "platform/request_failures.h"
#include "platform/win32_error_mapping.h"
#include "platform/win32_file_replacement.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {

class Win32FileRequests {
 public:
  // Takes the working directory as it is now; device errors go to the routine in
  // vector 24h of `vectors`.
  explicit Win32FileRequests(const InterruptVectors& vectors);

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
    UniqueHandle file;                                  // reading
    std::unique_ptr<Win32FileReplacement> replacement;  // writing
    bool failed = false;  // a write failed: the old contents stay, the close only releases
  };

  // `file`: the file just opened or created for writing, to learn where it really is.
  DosResult AddWriter(const UniqueHandle& file, const std::wstring& path, DWORD attributes);
  DosResult AddHandle(OpenFile file);
  DosResult FailWin32(DWORD error, FileRequest request);

  RequestFailures failures_;
  std::wstring start_directory_;
  std::map<Handle, OpenFile> handles_;
};

}  // namespace tambriol::platform
