#pragma once
// The new contents of a file opened for writing, gathered in a new file of its own
// beside the old one, so that the old contents stay whole until the new ones are
// durably on the disk and a single rename puts them in the old one's place. A crash
// at any moment leaves the old or the new contents, and at most one new file that
// nothing reads ("<name>.tmp-<pid>-<n>").

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/posix_paths.h"
#include "platform/posix_unique_fd.h"

namespace tambriol::platform {

class FileReplacement {
 public:
  // `location`: where the file finally is; `mode`, `owner`, `group`: what the new
  // file takes over from the old one.
  FileReplacement(FileLocation location, mode_t mode, uid_t owner, gid_t group);
  // An unfinished new file is removed: the old contents stay.
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Creates the new file, still empty. Returns 0, or errno.
  int Begin();
  [[nodiscard]] bool begun() const { return new_file_.valid(); }

  struct WriteOutcome {
    std::size_t stored = 0;
    int error = 0;  // 0 when every byte is stored
  };
  // Appends the bytes, retrying partial writes, then flushes the new file to the
  // disk so that a full disk or a device error shows here and not at the close.
  WriteOutcome Write(std::span<const std::uint8_t> bytes);

  struct CommitOutcome {
    int error = 0;
    bool replaced = false;  // the new contents are in place (even if error != 0)
  };
  // Closes the new file and renames it over the old one, then flushes the directory.
  CommitOutcome Commit();

  // Removes the new file; the old contents stay. Nothing is left to do afterwards.
  void Abandon();

  [[nodiscard]] const std::string& new_file_name() const { return new_name_; }

 private:
  FileLocation location_;
  mode_t mode_;
  uid_t owner_;
  gid_t group_;
  UniqueFd new_file_;
  std::string new_name_;  // empty when there is no new file on the disk
  bool flushed_ = false;  // everything of the new file is on the disk
};

}  // namespace tambriol::platform
