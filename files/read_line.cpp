#include <algorithm>
#include <cstddef>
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

}  // namespace

runtime::Text ReadLine(FileNumber number) {
  Channel& channel = ChannelInMode(number, Mode::kReading);
  std::optional<std::uint8_t> byte = NextByte(channel);
  if (!byte) runtime::RaiseError(runtime::error::kPastEndOfFile);

  runtime::Text line;
  bool after_line_feed = false;
  for (; byte; byte = NextByte(channel)) {
    if (*byte == kNul) {
      after_line_feed = false;
      continue;
    }
    if (*byte == kCarriageReturn && !after_line_feed) {
      const std::optional<std::uint8_t> following = NextByte(channel);
      if (following && *following != kLineFeed) GiveBack(channel);
      return line;
    }
    if (line.size() >= kLongestLine) runtime::RaiseError(runtime::error::kArgumentOutOfRange);
    line.Append(*byte);
    after_line_feed = *byte == kLineFeed;
  }
  return line;
}

bool AtEndOfData(FileNumber number) {
  Channel& channel = ChannelInMode(number, Mode::kReading);
  if (!NextByte(channel)) return true;
  GiveBack(channel);
  return false;
}

}  // namespace tambriol::files
