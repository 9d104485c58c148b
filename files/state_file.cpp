#include "files/state_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/denial_numbers.h"
#include "files/file_channels.h"
#include "files/name_resolution.h"
#include "platform/dos_services.h"
#include "runtime/run_end.h"

namespace tambriol::files {
namespace {

constexpr std::string_view kStateFileName = "TAMBRIOL.INI";
constexpr std::string_view kDateKey = "DATE=";
constexpr std::string_view kNumberKey = "NUM=";
constexpr std::string_view kLineEnd = "\r\n";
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

void PrepareStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text) {
  std::string bytes;
  for (const std::string_view part :
       {kDateKey, date_stamp.bytes(), kLineEnd, kNumberKey, sequence_text.bytes(), kLineEnd}) {
    bytes.append(part);
  }
  const std::string path = ResolveName(runtime::Text(kStateFileName));
  const std::span<const std::uint8_t> prepared(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
  const platform::DosResult result = platform::Dos().PrepareWrite(path, prepared);
  if (!result.ok()) runtime::RaiseError(AccessDenialNumber());
  if (result.value < bytes.size()) runtime::RaiseError(runtime::error::kDiskFull);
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
