#include "platform/in_place_writer.h"

#include <algorithm>
#include <array>

namespace tambriol::platform {
namespace {

// Where a reader takes its data to end, whatever follows.
constexpr std::uint8_t kEndOfFileMark = 0x1A;
// What stands before the new contents once the mark is opened: a NUL, which a reader
// drops, so that the CR ends the line before it whatever that line holds (a CR right
// after an LF would not), and the LF that goes with it.
constexpr std::size_t kLeadLength = 3;
constexpr std::size_t kScanBlock = 4096;

}  // namespace

HostError InPlaceWriter::Begin() {
  old_size_ = file_.Size();
  reached_ = old_size_;
  std::array<std::uint8_t, kScanBlock> block{};
  std::uint64_t at = 0;
  while (at < old_size_) {
    std::size_t got = 0;
    if (const HostError error = file_.ReadAt(block, at, got); error != 0) return error;
    if (got == 0) break;
    const auto read = std::span(block).first(got);
    const auto mark = std::find(read.begin(), read.end(), kEndOfFileMark);
    if (mark != read.end()) {
      data_end_ = at + static_cast<std::uint64_t>(mark - read.begin());
      return 0;
    }
    at += got;
  }
  data_end_ = at;
  return 0;
}

HostError InPlaceWriter::Write(std::span<const std::uint8_t> bytes, std::size_t& stored) {
  stored = 0;
  std::basic_string<std::uint8_t> region;
  std::uint64_t at = body_ + contents_.size();
  if (!written_) {
    // Far enough in that the new contents written over the file's start in step 3 end
    // before the NUL and line end that stand before these.
    body_ = std::max<std::uint64_t>(data_end_, bytes.size()) + kLeadLength;
    at = data_end_;
    region.push_back(kEndOfFileMark);
    // The mark and the NULs after it stand where the lead's NUL goes.
    region.append(body_ - data_end_ - kLeadLength, 0);
    region.append({'\r', '\n'});
  }
  region.append(bytes.begin(), bytes.end());
  if (at + region.size() < old_size_) region.push_back(kEndOfFileMark);  // old bytes follow
  std::size_t out = 0;
  const HostError error = file_.WriteAt(region, at, out);
  reached_ = std::max(reached_, at + out);
  if (error != 0 || out < region.size()) return error;
  written_ = true;
  contents_.append(bytes.begin(), bytes.end());
  stored = bytes.size();
  return 0;
}

Placed InPlaceWriter::Place() {
  Placed placed;
  if (!written_) {
    // Cut and closed with nothing written: the file is emptied, in one step.
    placed.replaced = true;
    placed.error = file_.Cut(0);
    if (placed.error == 0) placed.error = file_.Flush();
  } else {
    constexpr std::array<std::uint8_t, 1> kNul{0};
    std::size_t out = 0;
    placed.error = file_.WriteAt(kNul, data_end_, out);
    if (placed.error == 0) {
      opened_ = true;
      placed.replaced = true;
      // Each flush keeps the next step from reaching the disk before this one.
      placed.error = file_.Flush();
      if (placed.error == 0 && contents_.size() + kLeadLength <= body_) {
        placed.error = file_.WriteAt(contents_, 0, out);
        if (placed.error == 0) placed.error = file_.Flush();
        if (placed.error == 0) placed.error = file_.Cut(contents_.size());
        if (placed.error == 0) placed.error = file_.Flush();
      }
    } else {
      Abandon();
    }
  }
  const HostError closed = file_.Close();
  if (placed.error == 0) placed.error = closed;
  closed_ = true;
  return placed;
}

void InPlaceWriter::Abandon() {
  if (opened_ || closed_ || reached_ <= old_size_) return;
  // What lies behind the old data's end is nobody's; only its growth is undone.
  if (file_.Cut(old_size_) == 0) reached_ = old_size_;
}

}  // namespace tambriol::platform
