#pragma once
// Where a file opened for writing is replaced on POSIX: the directory of the old
// file, held by a handle, and what the new file must be like. The new file is made
// with O_EXCL and never follows a link.
//
// A run that is not root cannot give a new file another user's ownership, and may
// not be allowed to make one beside the old file at all; such a run writes the old
// file in place instead, so that it keeps its owner, group and mode: only a regular
// file of one name, so that a hard link another user planted is never written
// through. Root never writes in place.
//
// The new file's owner, group and mode are read back once it is made and mended
// where they differ from the old file's, whatever the umask, the directory's
// set-group-id bit or the mount's options gave it, except a set-user-id bit, which
// a state file never needs and a planted link to a program would pass on; its
// extended attributes (its POSIX ACL among them) are copied from the old file.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"
#include "platform/replacement_site.h"

namespace tambriol::platform {

// Where the new file goes and what it must be like.
struct NewFilePlace {
  int directory = -1;        // the directory of the old file
  UniqueFd owned_directory;  // that directory, when a link led out of the working one
  bool directory_flushable = false;
  std::string name;           // the old file's name in it
  UniqueFd old_file;          // the old file, opened for writing; not valid for a new name
  struct stat old_status {};  // of the old file, or of the file just made
  // Why no new file can take the old one's name, found before any is made: EBUSY for
  // a mount point, EPERM for a file that may only be appended to or not changed at
  // all (or a directory of such a file), EACCES or EPERM for an old file that the
  // system would not open for writing. 0 where nothing stands in the way.
  HostError refusal = 0;
};

class PosixReplacementSite final : public ReplacementSite, private InPlaceFile {
 public:
  explicit PosixReplacementSite(NewFilePlace place);
  ~PosixReplacementSite() override = default;
  PosixReplacementSite(const PosixReplacementSite&) = delete;
  PosixReplacementSite& operator=(const PosixReplacementSite&) = delete;

  // Names: the old file's name shortened to NAME_MAX, random bits from the system,
  // and the leftovers of dead runs.
  bool FillRandom(std::span<std::uint8_t> bytes) override;
  void RemoveLeftover(std::string_view suffix) override;
  void ListSuffixes(std::size_t suffix_length,
                    const std::function<void(std::string_view)>& visit) override;
  // The new file, made by openat with O_CREAT|O_EXCL|O_NOFOLLOW in the old file's
  // directory handle, and renamed over the old name in that directory.
  HostError MakeNew(std::string_view suffix, bool& taken) override;
  // The same for a file of the runner's own (mode 0600), for a run that writes in place.
  HostError MakeRecord(std::string_view suffix, bool& taken, bool& made) override;
  HostError TakeOverAttributes() override;
  HostError WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) override;
  HostError FlushNew() override;
  HostError CloseNew() override;
  HostError RenameNewOver() override;
  HostError FlushDirectory() override;
  void RemoveNew() override;
  // The old file itself, for a run that is not root and may not make a new one.
  InPlaceFile* InPlace(HostError making_error) override;

 private:
  // The old file, written over; read on a handle of its own.
  [[nodiscard]] std::uint64_t Size() const override;
  HostError ReadAt(std::span<std::uint8_t> buffer, std::uint64_t offset, std::size_t& got) override;
  HostError WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                    std::size_t& stored) override;
  HostError Cut(std::uint64_t length) override;
  HostError Flush() override;
  HostError Close() override;

  // The old name, shortened to leave room for a suffix of this length.
  [[nodiscard]] std::string Prefix(std::size_t suffix_length) const;
  HostError Make(std::string_view suffix, mode_t mode, bool& taken);
  // Write-locks the new file just made; false when the clean-up of a run that waited
  // out the directory's lock removed it first.
  bool HoldNew();
  // Opens the old file for reading, by its name but judged to be the file opened for
  // writing; 0 or the error.
  HostError OpenOldForReading();

  NewFilePlace place_;
  UniqueFd new_file_;
  UniqueFd new_file_lock_;  // holds the new file's lock until it is renamed or removed
  struct stat made_ {};     // the new file's status as made, once seen
  bool made_known_ = false;
  int made_error_ = 0;    // that status could not be had
  std::string new_name_;  // empty when there is no new file on the disk
  std::uint64_t old_size_ = 0;
  UniqueFd old_reader_;
};

// The old name, shortened to leave room for a suffix of this length within NAME_MAX.
std::string NewFilePrefix(const std::string& name, std::size_t suffix_length);
// Whether the file of `status` is one the runner made beside a state file owned by
// `state_owner`: a regular file owned by the runner, or for a run as root by the state
// file's owner (root gives its new file the old one's owner), and never by the id that
// stands for anyone a user namespace cannot name.
bool RunnersOwn(const struct stat& status, uid_t state_owner);
// Unlinks `name` of `directory` where it is a file the runner made (RunnersOwn) that
// no live run holds; true when it was removed.
bool RemoveIfRunnersOwn(int directory, const std::string& name, uid_t state_owner);
// Unlinks `name` of `directory` only while it still names the file of `status`,
// looked at again just before: as near to judging the entry at its removal as POSIX
// allows. True when it was removed.
bool RemoveIfStillTheFile(int directory, const std::string& name, const struct stat& status);

}  // namespace tambriol::platform
