/*
 * Reads and writes the state file, which holds a date and a number as two keyed lines. Reading and
 * writing go through a channel on file number 1, which must be free at the time. PrepareStateFile
 * instead hands the whole content to the platform layer under one of the given names, and
 * AsWritten later judges whether such bytes are a complete record. StateLines gives both ways of
 * writing the same lines, so a record and the final file agree.
 */
#include "files/state_file.h"

#include <array>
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
    // Lines may come in either order and others are ignored. Where a key is repeated the last one
    // counts, and a missing key leaves its field as it was constructed.
    if (line.StartsWith(kDateKey)) state.date = line.From(kDateKey.size());
    if (line.StartsWith(kNumberKey)) state.number = line.From(kNumberKey.size());
  } while (!AtEndOfData(kStateFileNumber));
  CloseChannel(kStateFileNumber);
  return state;
}

namespace {

// The state file's lines, each a key and its value: what is made ready and what is
// written are told from this one list.
struct StateLine {
  std::string_view key;
  // A reference, so the lines must not outlive the texts they were made from.
  const runtime::Text& value;
};
std::array<StateLine, 2> StateLines(const runtime::Text& date, const runtime::Text& number) {
  return {{{kDateKey, date}, {kNumberKey, number}}};
}

}  // namespace

std::string StateBytes(const runtime::Text& date, const runtime::Text& number) {
  std::string bytes;
  for (const StateLine& line : StateLines(date, number)) {
    bytes.append(line.key).append(line.value.bytes()).append(kLineEnd);
  }
  return bytes;
}

// Accepts only what StateBytes could have produced from a date of 8 bytes and a number of 3.
// Anything else, such as a record cut off halfway, gives nullopt.
std::optional<StoredState> AsWritten(std::string_view bytes) {
  constexpr std::size_t kDateLength = 8;
  constexpr std::size_t kNumberLength = 3;
  // 5 + 8 + 2 for the date line and 4 + 3 + 2 for the number line make 24 bytes.
  constexpr std::size_t kLength = kDateKey.size() + kDateLength + kLineEnd.size() +
                                  kNumberKey.size() + kNumberLength + kLineEnd.size();
  if (bytes.size() != kLength) return std::nullopt;
  const std::string_view date = bytes.substr(kDateKey.size(), kDateLength);
  // The number starts at 5 + 8 + 2 + 4 = 19.
  const std::string_view number = bytes.substr(
      kDateKey.size() + kDateLength + kLineEnd.size() + kNumberKey.size(), kNumberLength);
  StoredState state{runtime::Text(date), runtime::Text(number)};
  // Building the bytes anew and comparing checks both keys and both line ends at once.
  if (StateBytes(state.date, state.number) != bytes) return std::nullopt;
  // What an archive's name may hold: no control byte, nothing a file name refuses, and
  // no point, path or wildcard.
  for (const std::string_view value : {date, number}) {
    for (const char c : value) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and
      // double-byte text would be taken for control bytes.
      if (static_cast<unsigned char>(c) < 0x20 ||
          kRefusedCharacters.find(c) != std::string_view::npos ||
          std::string_view("./\\*?").find(c) != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }
  return state;
}

void PrepareStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text,
                      std::span<const std::uint64_t> names) {
  const std::string bytes = StateBytes(date_stamp, sequence_text);
  const std::string path = ResolveName(runtime::Text(kStateFileName));
  const std::span<const std::uint8_t> prepared(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size());
  const platform::DosResult result = platform::Dos().PrepareWrite(path, prepared, names);
  // A short write raises as well as a failed one, so a return means that all the bytes were
  // stored.
  if (const runtime::ErrorNumber failure = WriteFailureNumber(result, bytes.size()); failure != 0) {
    runtime::RaiseError(failure);
  }
}

void WriteStateFile(const runtime::Text& date_stamp, const runtime::Text& sequence_text,
                    std::span<const std::uint64_t> found) {
  OpenChannel(runtime::Text(kStateFileName), kStateFileNumber, Mode::kWriting);
  for (const StateLine& line : StateLines(date_stamp, sequence_text)) {
    WriteText(kStateFileNumber, runtime::Text(line.key));
    WriteText(kStateFileNumber, line.value);
    WriteLineEnd(kStateFileNumber);
  }
  // The close comes before the removal. If writing or closing raises, the records are still there
  // for the next run to find.
  CloseChannel(kStateFileNumber);
  // The state they recorded is replaced: not wanted any more.
  if (found.empty()) return;
  const std::string path = ResolveName(runtime::Text(kStateFileName));
  for (const std::uint64_t name : found) platform::Dos().RemoveMadeReady(path, name);
}

}  // namespace tambriol::files
