#pragma once
// The one way a file opened for writing gets its new contents, on every host. The
// new contents go to a new file of their own beside the old one, named
// "<old name>.tmp-<16 hex digits>" (the names its caller gives, tried in order, or
// random ones), which takes over the old file's owner, group, mode and attributes
// and, once it is on the disk, takes the old file's name in one step: a crash at any
// moment leaves the old or the new contents. Once the new contents are in place,
// leftovers of earlier runs (that pattern exactly, beside the old file, the runner's
// own and held by no live run) are cleared, as far as the host's one listing goes.
//
// Where a host cannot have a new file and allows it, the old file is written over
// instead, in an order that leaves the old or the new state for its reader
// (in_place_writer.h); a file of the runner's own beside it, under the caller's
// names, holds the new bytes until then (LeaveRecord).
//
// Once committed (the step it was made ready for is done), what was made stays
// whatever fails: a next run finishes from it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/in_place_writer.h"
#include "platform/replacement_site.h"

namespace tambriol::platform {

// The new contents of one file opened for writing, over the host's site. Its
// destruction abandons whatever was not put in place.
class Replacement {
 public:
  // `clear_leftovers`: no other run can be writing beside the old file, and no
  // earlier replacement of this run cleared there.
  explicit Replacement(std::unique_ptr<ReplacementSite> site, bool clear_leftovers = false);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Makes the new file, still empty.
  HostError Make();
  // Appends the bytes, retrying partial writes; `stored` counts what went out.
  HostError Write(std::span<const std::uint8_t> bytes, std::size_t& stored);
  // Everything written so far, with the file's owner and mode, is on the disk.
  HostError MakeDurable();
  // Puts the durable new contents in the old one's place.
  Placed PutInPlace();
  // Removes the new file; the old contents stay.
  void Abandon();
  // The names the new file may take, tried in order; none: random names.
  void UseNames(std::span<const std::uint64_t> names);
  // Writing over the old contents: a new file of the runner's own beside it holding
  // `bytes`, on the disk, that a next run finishes from should this one be cut short
  // after the step it was made ready for. 0, or the host's error (EEXIST-like where
  // every name is taken).
  HostError LeaveRecord(std::span<const std::uint8_t> bytes);
  // The new file's name is on the disk.
  HostError MakeNameDurable();
  // The step it was made ready for is done: from here on what was made ready stays,
  // should the run fail, for a next run to finish from.
  void Commit() { committed_ = true; }

 private:
  HostError MakeBeside();
  void ClearLeftovers();

  std::unique_ptr<ReplacementSite> site_;
  std::vector<std::uint64_t> names_;         // the caller's names, tried in order
  bool clear_leftovers_ = false;             // leftovers go once the new contents are in place
  bool new_file_ = false;                    // a new file of this run's is on the disk
  bool record_ = false;                      // in place: that file holds the new bytes meanwhile
  bool committed_ = false;                   // what was made stays, whatever fails
  std::unique_ptr<InPlaceWriter> in_place_;  // the old file, written over instead
};

// The suffix of a new file's name for the given bits, and whether a suffix is one
// that some run of this program gave a new file.
std::string NewFileSuffix(std::uint64_t bits);
bool IsNewFileSuffix(std::string_view suffix);
// Name bits that a text stands for: the same text gives the same bits on every host
// and every run; nearby texts give unrelated ones.
std::uint64_t NameBitsOf(std::string_view text);

// The same bits for a text given piece by piece, without putting the pieces together.
class NameBitsOfPieces {
 public:
  NameBitsOfPieces& Add(std::string_view piece);
  [[nodiscard]] std::uint64_t Bits() const;

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325ULL;
};

}  // namespace tambriol::platform
