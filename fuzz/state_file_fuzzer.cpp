// Any bytes as the state file: the reader must end the run cleanly, and when it
// succeeds, its two values must be those that the line and key rules give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/state_file.h"
#include "fuzz/run_checks.h"
#include "runtime/error_numbers.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::fuzz {
namespace {

namespace error = runtime::error;

constexpr std::string_view kStateFileName = "TAMBRIOL.INI";

struct Expected {
  std::string date;
  std::string number;
  bool has_data = false;
  bool has_overlong_line = false;  // 32,767 bytes or more: no text value holds it
  std::size_t data_bytes = 0;      // every byte of every line
};

// The checks below work on slices of the file with the C library's searches, so that
// checking costs little beside the run.

// Whether a line begins with `prefix` once its NULs are dropped.
bool BeginsWith(std::string_view raw, std::string_view prefix) {
  std::size_t matched = 0;
  for (std::size_t at = 0; at < raw.size() && matched < prefix.size(); ++at) {
    if (raw[at] == '\0') continue;
    if (raw[at] != prefix[matched]) return false;
    ++matched;
  }
  return matched == prefix.size();
}

// A line's bytes from `from` on (counted without NULs), its NULs dropped.
std::string ValueAfter(std::string_view raw, std::size_t from) {
  std::string kept;
  kept.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t nul = std::min(raw.find('\0', at), raw.size());
    kept.append(raw.substr(at, nul - at));
    at = nul + 1;
  }
  return kept.substr(from);
}

std::size_t NulCount(std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = line.find('\0'); at != std::string_view::npos;
       at = line.find('\0', at + 1)) {
    ++count;
  }
  return count;
}

void Take(std::string_view raw, Expected& expected) {
  expected.has_data = true;
  const std::size_t size = raw.size() - NulCount(raw);
  expected.data_bytes += size;
  if (size >= runtime::Text::kMaxLength) expected.has_overlong_line = true;
  if (BeginsWith(raw, "DATE=")) expected.date = ValueAfter(raw, 5);
  if (BeginsWith(raw, "NUM=")) expected.number = ValueAfter(raw, 4);
}

// The file told again from the line rules alone, without the channel layer's buffer
// and look-ahead: 0x1A ends the data, NUL is dropped, CR ends a line and takes an LF
// right after it, an LF belongs to its line and so does a CR right after it. Bytes left
// after the last line end (NULs only, even) make one more line.
Expected Restate(std::string_view file) {
  const std::string_view data = file.substr(0, file.find('\x1A'));
  Expected expected;
  std::size_t line_start = 0;
  for (std::size_t at = data.find('\r'); at != std::string_view::npos;
       at = data.find('\r', at + 1)) {
    if (at > line_start && data[at - 1] == '\n') continue;  // the LF's CR stays in the line
    Take(data.substr(line_start, at - line_start), expected);
    line_start = at + 1;
    if (line_start < data.size() && data[line_start] == '\n') ++line_start;
    at = line_start - 1;
  }
  if (line_start < data.size()) Take(data.substr(line_start), expected);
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

  // Told from the requests rather than by comparing the whole file again: nothing is
  // ever opened for writing, created, written or renamed.
  for (const platform::Request& request : dos.Requests()) {
    const bool changes = request.kind == platform::RequestKind::kCreate ||
                         request.kind == platform::RequestKind::kWrite ||
                         request.kind == platform::RequestKind::kRename ||
                         (request.kind == platform::RequestKind::kOpen && request.value != 0);
    Require(!changes, "reading never changes the state file");
  }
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
