#pragma once
// A file opened for writing, as MS-DOS's callers see it, on every host: its old
// contents stay until it is closed after writes that all succeeded, and a failed
// write leaves them for good. The cut (a write of zero bytes) makes the new file; a
// cut cannot come back short, so where there is no room for the new file the cut
// succeeds and the first bytes come back as the full disk it is, without a second
// try: each request makes the new file at most once.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/dos_services.h"
#include "platform/host_files.h"
#include "platform/replacement.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

class ReplacingWriter {
 public:
  // `emptied`: an existing file that the close empties unless something is written.
  ReplacingWriter(std::unique_ptr<Replacement> file, bool emptied, const HostFiles& host,
                  RequestFailures& failures);

  // 40h: fewer bytes than asked means a full disk; zero bytes cut the file.
  DosResult Write(std::span<const std::uint8_t> bytes);
  // 3Eh: the new contents take the old one's place, unless nothing was written or
  // a write failed.
  DosResult Close();
  // Made ready ahead of a step (Replacement::LeaveRecord, MakeNameDurable, Commit): a
  // failure is reported as the write's, and what was made is removed first.
  DosResult LeaveRecord(std::span<const std::uint8_t> bytes);
  DosResult MakeNameDurable();
  void Commit() { file_->Commit(); }

 private:
  // Makes the new file when it is first needed; 0, or the host's error.
  HostError Begin();
  DosResult Fail(HostError error, FileRequest request);
  // The host's word on whether `error` is a full disk.
  [[nodiscard]] bool IsDiskFull(HostError error) const;

  std::unique_ptr<Replacement> file_;
  const HostFiles& host_;
  RequestFailures& failures_;
  bool begun_ = false;        // the new file exists
  bool full_at_cut_ = false;  // the last cut found no room for the new file
  bool cut_ = false;          // emptied by a zero-byte write: the close replaces the file
  bool failed_ = false;       // a write failed: the old contents stay, the close only releases
  bool durable_ = false;      // everything written so far is on the disk
};

}  // namespace tambriol::platform
