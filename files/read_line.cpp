#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "files/channel_table.h"
#include "files/denial_numbers.h"
#include "files/file_channels.h"
#include "platform/dos_services.h"
#include "runtime/run_end.h"

namespace tambriol::files {
namespace {

constexpr std::uint8_t kNul = 0x00;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCarriageReturn = 0x0D;
constexpr std::uint8_t kEndOfFileMark = 0x1A;

// The longest line a text value can take with room to spare for a joined byte.
constexpr std::size_t kLongestLine = runtime::Text::kMaxLength - 1;

// Nullopt at the end of data, which, once met, stays for good.
std::optional<std::uint8_t> NextByte(Channel& channel) {
  if (!channel.more_data) return std::nullopt;
  if (channel.position == channel.valid) {
    const platform::DosResult read = platform::Dos().Read(channel.handle, channel.buffer);
    if (!read.ok()) runtime::RaiseError(AccessDenialNumber());
    channel.valid = std::min<std::size_t>(read.value, channel.buffer.size());
    channel.position = 0;
    if (channel.valid == 0) {
      channel.more_data = false;
      return std::nullopt;
    }
  }
  const std::uint8_t byte = channel.buffer[channel.position++];
  if (byte == kEndOfFileMark) {
    // Left unread: nothing from the mark on is ever delivered.
    --channel.position;
    channel.more_data = false;
    return std::nullopt;
  }
  return byte;
}

// Only the byte just delivered may be given back.
void GiveBack(Channel& channel) { --channel.position; }

// Where the run of plain bytes waiting in the buffer ends: at the first byte that ends
// a line or the data or sets the line-feed rule, or at the end of the buffer. The C
// library's search for each of them is far quicker than a look at every byte.
std::size_t PlainRunEnd(const Channel& channel) {
  const std::uint8_t* start = channel.buffer.data() + channel.position;
  std::size_t length = channel.valid - channel.position;
  for (const std::uint8_t stop : {kLineFeed, kCarriageReturn, kEndOfFileMark}) {
    const void* found = std::memchr(start, stop, length);
    if (found != nullptr) {
      length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - start);
    }
  }
  return channel.position + length;
}

// Takes the plain bytes waiting in the buffer into the line, NULs dropped, in pieces
// rather than one at a time but with the same outcome: 5 once the line would pass its
// longest, after the bytes that fit, and 14 where the text space runs out. Reads
// nothing: the next read comes when the next byte is asked for. Whether any byte was
// taken.
bool TakePlainRun(Channel& channel, runtime::Text& line) {
  if (!channel.more_data) return false;
  const std::size_t end = PlainRunEnd(channel);
  if (end == channel.position) return false;
  const char* bytes = reinterpret_cast<const char*>(channel.buffer.data());
  for (std::size_t at = channel.position; at < end;) {
    const void* nul = std::memchr(bytes + at, kNul, end - at);
    const std::size_t piece_end =
        nul == nullptr ? end : static_cast<std::size_t>(static_cast<const char*>(nul) - bytes);
    const std::size_t piece = piece_end - at;
    const std::size_t room = kLongestLine - line.size();
    line.Append(std::string_view(bytes + at, std::min(piece, room)));
    if (piece > room) runtime::RaiseError(runtime::error::kArgumentOutOfRange);
    at = piece_end + 1;
  }
  channel.position = end;
  return true;
}

}  // namespace

runtime::Text ReadLine(FileNumber number) {
  Channel& channel = ChannelInMode(number, Mode::kReading);
  std::optional<std::uint8_t> byte = NextByte(channel);
  if (!byte) runtime::RaiseError(runtime::error::kPastEndOfFile);

  runtime::Text line;
  bool after_line_feed = false;
  for (;; byte = NextByte(channel)) {
    if (!byte) return line;
    if (*byte == kCarriageReturn && !after_line_feed) {
      const std::optional<std::uint8_t> following = NextByte(channel);
      if (following && *following != kLineFeed) GiveBack(channel);
      return line;
    }
    // NUL is dropped; every other byte, a CR right after an LF too, belongs to the line.
    if (*byte != kNul) {
      if (line.size() >= kLongestLine) runtime::RaiseError(runtime::error::kArgumentOutOfRange);
      line.Append(*byte);
    }
    after_line_feed = *byte == kLineFeed;
    if (TakePlainRun(channel, line)) after_line_feed = false;
  }
}

bool AtEndOfData(FileNumber number) {
  Channel& channel = ChannelInMode(number, Mode::kReading);
  if (!NextByte(channel)) return true;
  GiveBack(channel);
  return false;
}

}  // namespace tambriol::files
