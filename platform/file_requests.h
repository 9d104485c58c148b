#pragma once
// The file requests of the stand-in (3Ch, 3Dh, 3Eh, 3Fh, 40h, 56h, 59h), whatever
// the host: the handles MS-DOS gives out, which direction each serves, and what a
// handle opened for writing does, over the host's own file system.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host_files.h"
#include "platform/replacing_writer.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

class FileRequests {
 public:
  FileRequests(HostFiles& host, RequestFailures& failures) : host_(host), failures_(failures) {}

  DosResult Open(const std::string& path, Access access);
  DosResult Create(const std::string& path);
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer);
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes);
  DosResult Close(Handle handle);
  DosResult Rename(const std::string& old_path, const std::string& new_path);
  // See DosServices::PrepareWrite.
  DosResult PrepareWrite(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::span<const std::uint64_t> names);
  // See DosServices::ReadMadeReady, RemoveMadeReady and ArchiveLeft.
  bool ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes);
  void RemoveMadeReady(const std::string& path, std::uint64_t name);
  Archived ArchiveLeft(const std::string& archive, const std::string& log);
  // Removes what was made ready and not used.
  void AbandonPrepared() { prepared_.reset(); }

 private:
  // A file opened for writing ahead of its time, whose bytes are written already.
  struct Prepared {
    std::string path;
    std::unique_ptr<ReplacingWriter> writer;
    std::basic_string<std::uint8_t> bytes;
  };

  struct OpenFile {
    std::unique_ptr<HostReader> reader;       // opened for reading
    std::unique_ptr<ReplacingWriter> writer;  // opened for writing
    // Opened for writing after being made ready: the bytes still to come, each
    // already written, and whether a write strayed from them.
    bool prepared = false;
    std::basic_string<std::uint8_t> expected;
    bool strayed = false;
  };

  DosResult OpenWriter(const std::string& path, bool create);
  // The one replacement over what the host opened, named as PrepareWrite was told.
  std::unique_ptr<ReplacingWriter> MakeWriter(const std::string& path, WriterSite site);
  DosResult AddHandle(OpenFile file);
  void BeginFileWork();

  HostFiles& host_;
  RequestFailures& failures_;
  std::map<Handle, OpenFile> handles_;
  std::optional<Prepared> prepared_;
  // The names a new file beside `names_path_` may take, as PrepareWrite was last given them.
  std::string names_path_;
  std::vector<std::uint64_t> names_;
  bool file_work_begun_ = false;
  bool leftovers_cleared_ = false;
};

}  // namespace tambriol::platform
