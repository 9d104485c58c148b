#pragma once
// New contents written into the old file itself, where no new file can take its place,
// in an order that leaves a reader the old state or the new one whatever byte any
// write stops at (a reader ends its data at the first end-of-file mark, Ctrl-Z, drops
// NUL bytes, and lets the last line of each key win):
//  1. behind the old data's end, where no reader looks: a mark (and NULs after it
//     where the old data is shorter than the new contents), a line end, the new
//     contents, and another mark while old bytes follow them; flushed. All the room
//     the writing needs is taken here, while the old state still reads.
//  2. the first mark made a NUL byte, in a write of that one byte: the new lines now
//     follow the old ones and win; flushed.
//  3. the new contents over the file's start, flushed; the file cut to their length,
//     flushed: what remains is the new contents alone.
// Abandoned before step 2, the file is cut back to its old length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/replacement_site.h"

namespace tambriol::platform {

class InPlaceWriter {
 public:
  explicit InPlaceWriter(InPlaceFile& file) : file_(file) {}

  // Finds where a reader of the old file meets its end.
  HostError Begin();
  // Appends to the new contents, behind that end; `stored` is all or nothing.
  HostError Write(std::span<const std::uint8_t> bytes, std::size_t& stored);
  HostError Flush() { return file_.Flush(); }
  // Steps 2 and 3, and the close.
  Placed Place();
  void Abandon();

 private:
  InPlaceFile& file_;
  std::uint64_t old_size_ = 0;
  std::uint64_t data_end_ = 0;  // the first mark, or the old size
  std::uint64_t body_ = 0;      // where the new contents go, once the first write placed them
  std::uint64_t reached_ = 0;   // the furthest byte written
  std::basic_string<std::uint8_t> contents_;
  bool written_ = false;  // behind the end: something of the new contents
  bool opened_ = false;   // the new lines are what a reader meets: step 2 began
  bool closed_ = false;
};

}  // namespace tambriol::platform
