#pragma once
// The new contents of a file opened for writing on POSIX. Normally they go to a new
// file of their own beside the old one ("<name>.tmp-<16 hex digits>"), which takes
// over the old one's owner, group and mode and replaces it by one rename once it is
// on the disk: a crash at any moment leaves the old or the new contents.
//
// A run that is not root cannot give a new file another user's ownership, and may
// not be allowed to make one beside the old file at all; such a run writes the old
// file in place instead, so that it keeps its owner, group and mode: the bytes over
// its start, then the file cut to their length, then flushed (a crash in between can
// leave the old tail after the new bytes). Root never writes in place, so a hard
// link that another user planted is never written through.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/host_files.h"
#include "platform/posix_unique_fd.h"

namespace tambriol::platform {

// Where the new file goes and what it must be like.
struct NewFilePlace {
  int directory = -1;        // the directory of the old file
  UniqueFd owned_directory;  // that directory, when a link led out of the working one
  bool directory_flushable = false;
  std::string name;           // the old file's name in it
  UniqueFd old_file;          // the old file, opened for writing; not valid for a new name
  struct stat old_status {};  // of the old file, or of the file just made
  // The group a new file gets in `directory`, where known (-1 where not).
  gid_t new_file_group = static_cast<gid_t>(-1);
  bool clear_leftovers = false;  // no other run can be writing beside it now
};

class PosixNewFile final : public NewFile {
 public:
  explicit PosixNewFile(NewFilePlace place);
  ~PosixNewFile() override;
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;

  HostError Make() override;
  HostError Write(std::span<const std::uint8_t> bytes, std::size_t& stored) override;
  HostError MakeDurable() override;
  Placed PutInPlace() override;
  void Abandon() override;

 private:
  HostError MakeBeside();
  [[nodiscard]] bool MayWriteInPlace(HostError error) const;
  void ClearLeftovers();

  NewFilePlace place_;
  UniqueFd new_file_;
  std::string new_name_;  // empty when there is no new file on the disk
  bool in_place_ = false;
  off_t written_ = 0;  // in place: the length of the new contents so far
};

// The prefix of the names of new files for `name` (what ClearLeftovers removes).
std::string NewFilePrefix(const std::string& name);

}  // namespace tambriol::platform
