#include "files/write_channel.h"

#include <cstddef>
#include <span>

#include "files/channel_table.h"
#include "files/denial_numbers.h"
#include "files/file_channels.h"
#include "platform/dos_services.h"
#include "runtime/run_end.h"

namespace tambriol::files {
namespace {

// Closes the handle without looking at the result, then frees the channel: used
// when a failure is about to end the run anyway.
void Release(Channel& channel) {
  platform::Dos().Close(channel.handle);
  FreeChannel(channel);
}

[[noreturn]] void WriteFailed(Channel& channel, bool closing) {
  // The reason must be asked before the close, which would replace it.
  const runtime::ErrorNumber number = AccessDenialNumber();
  if (closing) Release(channel);
  runtime::RaiseError(number);
}

void Flush(Channel& channel, bool closing) {
  const RequestUnderWay flushing(channel);
  auto& dos = platform::Dos();
  if (channel.cut_pending) {
    // The old contents stay on the disk until the first flush.
    channel.cut_pending = false;
    if (!dos.Write(channel.handle, {}).ok()) WriteFailed(channel, closing);
  }
  if (channel.valid == 0) return;
  const std::size_t asked = channel.valid;
  channel.valid = 0;
  const platform::DosResult written =
      dos.Write(channel.handle, std::span<const std::uint8_t>(channel.buffer.data(), asked));
  const runtime::ErrorNumber failure = WriteFailureNumber(written, asked);
  if (failure == 0) return;
  // A full disk lets the channel go at once; a denial keeps it open while not closing.
  if (closing || written.ok()) Release(channel);
  runtime::RaiseError(failure);
}

void PutByte(Channel& channel, std::uint8_t byte) {
  if (channel.valid == kChannelBufferSize) Flush(channel, false);
  channel.buffer[channel.valid++] = byte;
}

}  // namespace

void FlushBeforeClose(Channel& channel) { Flush(channel, true); }

void WriteText(FileNumber number, const runtime::Text& text) {
  Channel& channel = ChannelInMode(number, Mode::kWriting);
  for (const char byte : text.bytes()) PutByte(channel, static_cast<std::uint8_t>(byte));
}

void WriteLineEnd(FileNumber number) {
  Channel& channel = ChannelInMode(number, Mode::kWriting);
  PutByte(channel, 0x0D);
  PutByte(channel, 0x0A);
}

}  // namespace tambriol::files
