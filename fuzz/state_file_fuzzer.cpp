// Any bytes as the state file: the reader must end the run cleanly, and when it
// succeeds, its two values must be those that the line and key rules give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/state_file.h"
#include "fuzz/run_checks.h"
#include "runtime/error_numbers.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::fuzz {
namespace {

namespace error = runtime::error;

constexpr std::string_view kStateFileName = "TAMBRIOL.INI";

// The lines of a file told again from the line rules alone, without the channel
// layer's buffer and look-ahead: 0x1A ends the data, NUL is dropped, CR ends a line
// and takes an LF right after it, an LF belongs to its line and so does a CR right
// after it. Bytes left after the last line end (NULs only, even) make one more line.
std::vector<std::string> Lines(std::string_view file) {
  const std::string_view data = file.substr(0, file.find('\x1A'));
  std::vector<std::string> lines;
  std::string line;
  bool open_line = false;  // a byte was taken since the last line end
  bool after_line_feed = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char byte = data[i];
    open_line = true;
    if (byte == '\0') {
      after_line_feed = false;
    } else if (byte == '\r' && !after_line_feed) {
      if (i + 1 < data.size() && data[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
      open_line = false;
      after_line_feed = false;
    } else {
      line += byte;
      after_line_feed = byte == '\n';
    }
  }
  if (open_line) lines.push_back(line);
  return lines;
}

struct Expected {
  std::string date;
  std::string number;
  bool has_data = false;
  bool has_overlong_line = false;  // 32,767 bytes or more: no text value holds it
  std::size_t data_bytes = 0;      // every byte of every line
};

Expected Restate(std::string_view file) {
  Expected expected;
  const std::vector<std::string> lines = Lines(file);
  expected.has_data = !lines.empty();
  for (const std::string& line : lines) {
    expected.data_bytes += line.size();
    if (line.size() >= runtime::Text::kMaxLength) expected.has_overlong_line = true;
    if (line.starts_with("DATE=")) expected.date = line.substr(5);
    if (line.starts_with("NUM=")) expected.number = line.substr(4);
  }
  return expected;
}

void Check(std::string_view file) {
  const Expected expected = Restate(file);
  platform::SimulatedDos dos;
  dos.SetFile(kStateFileName, file);

  std::optional<std::string> date;
  std::optional<std::string> number;
  const int failure = RunAndCheck(dos, [&] {
    const files::StoredState state = files::ReadStateFile();
    date = std::string(state.date.bytes());
    number = std::string(state.number.bytes());
  });

  Require(dos.File(kStateFileName) == std::string(file), "reading never changes the state file");
  switch (failure) {
    case 0:
      Require(date && number, "a run without a report read the state file to its end");
      Require(expected.has_data, "a file without data fails with 62");
      Require(!expected.has_overlong_line, "a line of 32,767 bytes or more fails");
      Require(*date == expected.date, "the stored date text is the value of the last date line");
      Require(*number == expected.number,
              "the stored number text is the value of the last number line");
      break;
    case error::kPastEndOfFile:
      Require(!expected.has_data, "62 only for a file that is empty or begins with 0x1A");
      break;
    case error::kArgumentOutOfRange:
      Require(expected.has_overlong_line, "5 only for a line of 32,767 bytes or more");
      break;
    case error::kOutOfTextSpace:
      // While a line is read, the two stored values, the line and a value cut from it
      // are alive at most, none longer than the data; 512 leaves room for the names.
      Require(4 * expected.data_bytes + 512 >= platform::kDefaultTextSpaceSize,
              "14 only when the data could fill the text space");
      break;
    default:
      Broken("reading a state file ends only with 0, 62, 5 or 14");
  }
}

}  // namespace
}  // namespace tambriol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tambriol::fuzz::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
