#pragma once
// What a host supplies so that a file opened for writing can be replaced in its
// directory: a few small requests on names of that one directory, on the new file
// made there, and on the old file. The protocol that puts them together is the same
// on every host (replacement.h). Each request returns 0 or the host's own error.
//
// The new files' names are the old file's name, shortened where the directory's
// limit asks for it, followed by a suffix that the protocol chooses: the host only
// ever sees suffixes, so the pattern of those names is known in one place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/request_failures.h"

namespace tambriol::platform {

// What putting new contents in the old one's place came to.
struct Placed {
  HostError error = 0;
  bool replaced = false;  // the new contents are in place (even if error != 0)
};

// The old file itself, written over where no new file can be had.
class InPlaceFile {
 public:
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // Reads at `offset`; `got` is 0 at the file's end.
  virtual HostError ReadAt(std::span<std::uint8_t> buffer, std::uint64_t offset,
                           std::size_t& got) = 0;
  // Writes at `offset`, retrying partial writes; `stored` counts what went out, and
  // anything short of all of it comes with an error.
  virtual HostError WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                            std::size_t& stored) = 0;
  virtual HostError Cut(std::uint64_t length) = 0;
  virtual HostError Flush() = 0;
  virtual HostError Close() = 0;

 protected:
  ~InPlaceFile() = default;
};

class ReplacementSite {
 public:
  virtual ~ReplacementSite() = default;

  // Random bytes from the system; false when it gives none.
  virtual bool FillRandom(std::span<std::uint8_t> bytes) = 0;

  // Makes the new file, the old name followed by `suffix`, beside the old file and
  // never over anything that is there; `taken`: that name is in use already.
  virtual HostError MakeNew(std::string_view suffix, bool& taken) = 0;
  // Makes a new file of the runner's own under that name, as MakeNew but given no
  // owner, group or mode of the old file's: what holds the new bytes while the old file
  // is written over. `made` false, and 0, where the host does not allow one.
  virtual HostError MakeRecord(std::string_view suffix, bool& taken, bool& made) {
    made = false;
    taken = false;
    (void)suffix;
    return 0;
  }
  // Appends to the new file, retrying partial writes; `stored` counts what went out.
  virtual HostError WriteNew(std::span<const std::uint8_t> bytes, std::size_t& stored) = 0;
  // The old file's owner, group, mode and attributes, onto the new file.
  virtual HostError TakeOverAttributes() = 0;
  // Everything written to the new file, with its attributes, is on the disk.
  virtual HostError FlushNew() = 0;
  virtual HostError CloseNew() = 0;
  // The new file takes the old one's name in one step.
  virtual HostError RenameNewOver() = 0;
  // The directory's entries are on the disk; nothing to do where the rename itself
  // is written through.
  virtual HostError FlushDirectory() { return 0; }
  // Removes the new file, open or closed, that this run made.
  virtual void RemoveNew() = 0;

  // A bounded number of the directory's names that begin with the old name, each
  // given as what follows it.
  virtual void ListSuffixes(std::size_t suffix_length,
                            const std::function<void(std::string_view)>& visit) = 0;
  // Removes the old name followed by `suffix`, a leftover of an earlier run, where the
  // file under it is this user's own and no live run holds it, judged at its removal.
  virtual void RemoveLeftover(std::string_view suffix) = 0;

  // The old file to write over instead, when making the new file failed with
  // `making_error` and this host allows that; nullptr otherwise.
  virtual InPlaceFile* InPlace(HostError making_error) {
    (void)making_error;
    return nullptr;
  }
};

}  // namespace tambriol::platform
