#include "files/state_file.h"

#include <string_view>

#include "files/file_channels.h"

namespace tambriol::files {
namespace {

constexpr std::string_view kStateFileName = "TAMBRIOL.INI";
constexpr std::string_view kDateKey = "DATE=";
constexpr std::string_view kNumberKey = "NUM=";
constexpr FileNumber kStateFileNumber = 1;

}  // namespace

StoredState ReadStateFile() {
  StoredState state;
  OpenChannel(runtime::Text(kStateFileName), kStateFileNumber, Mode::kReading);
  // The first line comes before any end test: a file without data fails at once.
  do {
    const runtime::Text line = ReadLine(kStateFileNumber);
    if (line.StartsWith(kDateKey)) state.date = line.From(kDateKey.size());
    if (line.StartsWith(kNumberKey)) state.number = line.From(kNumberKey.size());
  } while (!AtEndOfData(kStateFileNumber));
  CloseChannel(kStateFileNumber);
  return state;
}

void WriteStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text) {
  OpenChannel(runtime::Text(kStateFileName), kStateFileNumber, Mode::kWriting);
  WriteText(kStateFileNumber, runtime::Text(kDateKey));
  WriteText(kStateFileNumber, date_stamp);
  WriteLineEnd(kStateFileNumber);
  WriteText(kStateFileNumber, runtime::Text(kNumberKey));
  WriteText(kStateFileNumber, sequence_text);
  WriteLineEnd(kStateFileNumber);
  CloseChannel(kStateFileNumber);
}

}  // namespace tambriol::files
