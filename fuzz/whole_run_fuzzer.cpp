// Whole runs of the program on the simulated MS-DOS, from any state file, on any date,
// with one fault injected at a request of the input's choice. After every run the disk
// must be as a failure may leave it and the end must tell the truth:
// - the exit status is the (first) reported error number, and nothing is left open;
// - the log is whole under exactly one of its two names;
// - no other file is changed, so no archive is replaced;
// - the state file holds its old bytes, or the new ones naming the archive made.
//
// The input: a header of kHeaderSize bytes, then the state file.
//   0 year (1980 + n % 120)   1 month   2 day   3 fault kind (0: none)
//   4, 5 the request it fires at (little-endian, 1 + n % 1024)
//   6 flags: 1 no log file, 2 no state file, 4 state file read-only, 8 console attached

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run_sequence.h"
#include "fuzz/run_checks.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_dos/fault_kinds.h"

namespace tambriol::fuzz {
namespace {

constexpr std::size_t kHeaderSize = 7;
constexpr std::string_view kStateFileName = "TAMBRIOL.INI";
constexpr std::string_view kLogName = "CONSOLE";
constexpr std::string_view kLog = "the log's bytes";

struct Setting {
  platform::DosDate date;
  std::optional<platform::Fault> fault;
  int nth = 1;
  bool log = true;
  bool state_file = true;
  bool read_only = false;
  bool console = false;
  std::string_view state;
};

int DaysIn(int month, int year) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

Setting Read(std::string_view input) {
  std::uint8_t header[kHeaderSize] = {};
  for (std::size_t i = 0; i < kHeaderSize && i < input.size(); ++i) {
    header[i] = static_cast<std::uint8_t>(input[i]);
  }
  Setting setting;
  const int year = 1980 + header[0] % 120;
  const int month = 1 + header[1] % 12;
  const int day = 1 + header[2] % DaysIn(month, year);
  setting.date = {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                  static_cast<std::uint8_t>(day)};
  const auto& kinds = platform::EveryFaultKind();
  const std::size_t kind = header[3] % (kinds.size() + 1);
  if (kind != 0) setting.fault = kinds[kind - 1].fault;
  setting.nth = 1 + (header[4] | header[5] << 8) % 1024;
  setting.log = (header[6] & 1) == 0;
  setting.state_file = (header[6] & 2) == 0;
  setting.read_only = (header[6] & 4) != 0;
  setting.console = (header[6] & 8) != 0;
  setting.state = input.size() > kHeaderSize ? input.substr(kHeaderSize) : std::string_view();
  return setting;
}

std::string Stamp(const platform::DosDate& date) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d", date.year % 100, date.month, date.day);
  return stamp;
}

// The files of the current directory with their bytes, sorted by name: a vector, as a
// map would cost an allocation a file twice a run.
using Listing = std::vector<std::pair<std::string, std::string>>;

Listing Files(const platform::SimulatedDos& dos) { return dos.FilesWithBytes(); }

// The bytes of the file called `name`, or null.
const std::string* Find(const Listing& files, std::string_view name) {
  const auto found = std::lower_bound(files.begin(), files.end(), name,
                                      [](const std::pair<std::string, std::string>& file,
                                         std::string_view key) { return file.first < key; });
  return found != files.end() && found->first == name ? &found->second : nullptr;
}

void Check(std::string_view input) {
  const Setting setting = Read(input);
  const std::string stamp = Stamp(setting.date);
  platform::SimulatedDos dos;
  dos.SetDate(setting.date);
  dos.SetConsole(setting.console, setting.console);
  if (setting.log) dos.SetFile(kLogName, kLog);
  if (setting.state_file) dos.SetFile(kStateFileName, setting.state);
  if (setting.read_only) dos.SetReadOnly(kStateFileName, true);
  // Archives the state file may well name next, so that a rename meets one.
  dos.SetFile(stamp + ".001", "archive 1");
  dos.SetFile(stamp + ".002", "archive 2");
  const Listing before = Files(dos);
  if (setting.fault) dos.InjectAt(setting.nth, *setting.fault);

  dos.KeysDuringWait("kk");
  // The fault may fail the close of a channel that the first failure left open: a
  // second report, while the exit status stays the first one's.
  const int failure = CheckEnd(dos, testing::RunEntryPoint(dos, &app::RunTambriol), 2);

  const Listing after = Files(dos);
  // The log: still under its name, or under exactly one new one.
  std::optional<std::string> archive;
  for (const auto& [name, bytes] : after) {
    if (Find(before, name) == nullptr) {
      Require(!archive, "at most one new file");
      archive = name;
    }
  }
  const bool renamed = archive.has_value();
  if (renamed) {
    Require(setting.log && Find(after, kLogName) == nullptr, "only the log is renamed");
    Require(*Find(after, *archive) == kLog, "the log keeps its bytes under its new name");
    Require(archive->size() == 12 && archive->starts_with(stamp + "."),
            "the new name is the date stamp, a point and three characters");
  } else if (setting.log) {
    const std::string* log = Find(after, kLogName);
    Require(log != nullptr && *log == kLog, "the log keeps its bytes and name");
  }
  // Every other file as it was, the archives above all; the state file old or new.
  for (const auto& [name, bytes] : before) {
    if (name == kLogName && renamed) continue;
    const std::string* now = Find(after, name);
    Require(now != nullptr, "no file disappears");
    if (name == kStateFileName) continue;
    Require(*now == bytes, "no other file is changed: no archive is replaced");
  }
  const auto state = dos.File(kStateFileName);
  Require(state.has_value() == setting.state_file, "the state file is never made or removed");
  const bool rewritten = state && *state != setting.state;
  if (rewritten) {
    Require(renamed, "the state file is rewritten only after the rename");
    Require(*state == "DATE=" + stamp + "\r\nNUM=" + archive->substr(9) + "\r\n",
            "the new state file names the archive made");
  }
  if (failure == 0) {
    Require(renamed && rewritten, "a good run renames the log and rewrites the state file");
  }
}

}  // namespace
}  // namespace tambriol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tambriol::fuzz::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
