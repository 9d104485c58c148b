#pragma once
// File channels: files opened on a file number, read a line at a time with a
// look-ahead end test, written through a 512-byte buffer. Each operation lives in
// the source named after it: open_channel, read_line, write_channel, close_channel.

#include <cstdint>

#include "runtime/text.h"

namespace tambriol::files {

using FileNumber = std::int16_t;
enum class Mode : std::uint8_t { kReading, kWriting };

void OpenChannel(const runtime::Text& name, FileNumber number, Mode mode);
runtime::Text ReadLine(FileNumber number);
bool AtEndOfData(FileNumber number);
void WriteText(FileNumber number, const runtime::Text& text);
void WriteLineEnd(FileNumber number);
void CloseChannel(FileNumber number);

// How many channels are open (channel_table): lets tests see that a run leaves none behind.
int OpenChannelCount();

}  // namespace tambriol::files
