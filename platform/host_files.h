#pragma once
// What a host's file system supplies to the shared stand-in: the requests that open,
// read and rename files on it, and the site where a file opened for writing is
// replaced. Failures of opening, reading and renaming come back as DosResults
// already (the host knows best which directory was missing); the site's failures
// come back as the host's own error numbers, so that the one replacing writer
// decides what each of them means at the point of the request where it happened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/replacement_site.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

// A file opened for reading.
class HostReader {
 public:
  virtual ~HostReader() = default;
  // Up to buffer.size() bytes; count 0 at the end of the file.
  virtual DosResult Read(std::span<std::uint8_t> buffer) = 0;
  // Releases the file; a failure is reported, but the file is released all the same.
  virtual DosResult Close() = 0;
};

// What only the host can tell of a file opened for writing; the shared stand-in
// makes the one replacement (replacement.h) over it.
struct WriterSite {
  std::unique_ptr<ReplacementSite> site;
  // The file exists and is to be emptied when it is closed, as if cut.
  bool emptied = false;
  // No other run can be writing beside it now: leftovers of earlier runs may go
  // there, once a run, once the new contents are in place.
  bool may_clear_leftovers = false;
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
  virtual DosResult OpenWriter(const std::string& path, bool create, WriterSite& writer) = 0;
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

  // What the site's errors mean: a DOS failure of the request under way, or a full
  // disk (DosFailure::disk_full), which a write reports as a short count. The one
  // place where the host decides either.
  [[nodiscard]] virtual DosFailure Map(HostError error, FileRequest request) const = 0;
};

}  // namespace tambriol::platform
