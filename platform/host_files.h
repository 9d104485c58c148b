#pragma once
// What a host's file system supplies to the shared stand-in: the requests that open,
// read and rename files on it, and the new file behind a file opened for writing.
// Failures of opening, reading and renaming come back as DosResults already (the
// host knows best which directory was missing); the new file's failures come back
// as the host's own error numbers, so that the one replacing writer decides what
// each of them means at the point of the request where it happened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

// errno on POSIX, GetLastError on Windows; 0 for success.
using HostError = std::uint32_t;

// A file opened for reading.
class HostReader {
 public:
  virtual ~HostReader() = default;
  // Up to buffer.size() bytes; count 0 at the end of the file.
  virtual DosResult Read(std::span<std::uint8_t> buffer) = 0;
  // Releases the file; a failure is reported, but the file is released all the same.
  virtual DosResult Close() = 0;
};

// The new contents of a file opened for writing, gathered where the old contents
// stay whole until the new ones are durably on the disk. Its destruction abandons
// whatever was not put in place.
class NewFile {
 public:
  virtual ~NewFile() = default;
  // Makes the new file, still empty.
  virtual HostError Make() = 0;
  // Appends the bytes, retrying partial writes; `stored` counts what went out.
  virtual HostError Write(std::span<const std::uint8_t> bytes, std::size_t& stored) = 0;
  // Everything written so far, with the file's owner and mode, is on the disk.
  virtual HostError MakeDurable() = 0;
  struct Placed {
    HostError error = 0;
    bool replaced = false;  // the new contents are in place (even if error != 0)
  };
  // Puts the durable new contents in the old one's place.
  virtual Placed PutInPlace() = 0;
  // Removes the new file; the old contents stay.
  virtual void Abandon() = 0;
  // The names the new file may take, tried in order; none: names of the host's choosing.
  virtual void UseNames(std::span<const std::uint64_t> names) { (void)names; }
  // Writing over the old contents: a new file of the runner's own beside it holding
  // `bytes`, on the disk, that a next run finishes from should this one be cut short
  // after the step it was made ready for. 0, or the host's error (EEXIST-like where
  // every name is taken).
  virtual HostError LeaveRecord(std::span<const std::uint8_t> bytes) {
    (void)bytes;
    return 0;
  }
  // The new file's name is on the disk.
  virtual HostError MakeNameDurable() { return 0; }
  // The step it was made ready for is done: from here on what was made ready stays,
  // should the run fail, for a next run to finish from.
  virtual void Commit() {}
};

class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // False once the directory the program started in has been removed.
  virtual bool WorkingDirectoryExists() = 0;
  // The first request on a file of the directory: from here on the run has the
  // directory to itself where the host can arrange that.
  virtual void BeginFileWork() = 0;
  // No other run waits on this one while it waits for a key.
  virtual void EndFileWork() = 0;

  // `path` is a resolved path ("C:\TAMBRIOL.INI"); failures go through `failures`.
  virtual DosResult OpenReader(const std::string& path, std::unique_ptr<HostReader>& reader) = 0;
  // An existing file (`create` false) or a file made or emptied (`create` true).
  // `emptied`: the file exists and is to be emptied when it is closed, as if cut.
  virtual DosResult OpenWriter(const std::string& path, bool create, std::unique_ptr<NewFile>& file,
                               bool& emptied) = 0;
  // An existing file of the new name is never replaced (code 5).
  virtual DosResult Rename(const std::string& old_path, const std::string& new_path) = 0;

  // What a run cut short left (DosServices::ReadMadeReady, RemoveMadeReady, ArchiveLeft);
  // `suffix`: what follows the name of the file at `path` in the new file's name. None
  // where the host keeps no such files.
  virtual bool ReadMadeReady(const std::string& path, std::string_view suffix, std::string& bytes) {
    (void)path;
    (void)suffix;
    (void)bytes;
    return false;
  }
  virtual void RemoveMadeReady(const std::string& path, std::string_view suffix) {
    (void)path;
    (void)suffix;
  }
  virtual Archived ArchiveLeft(const std::string& archive, const std::string& log) {
    (void)archive;
    (void)log;
    return Archived::kMissing;
  }

  // What the new file's errors mean: a full disk is a short write, the rest a DOS
  // failure of the request under way.
  [[nodiscard]] virtual bool IsDiskFull(HostError error) const = 0;
  [[nodiscard]] virtual DosFailure Map(HostError error, FileRequest request) const = 0;
};

}  // namespace tambriol::platform
