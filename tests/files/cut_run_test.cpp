// What a run cut short left, found and gone on from, on every host: records looked for
// by name, each judged by the host, the latest standing one taken.

#include "files/cut_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/state_file.h"
#include "tests/files/channel_test_support.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_dos/forwarding_dos.h"

namespace tambriol::files {
namespace {

using platform::Archived;
using platform::SimulatedDos;

constexpr char kState[] = "DATE=24-03-15\r\nNUM=004\r\n";

// The host's side, scripted: what the Nth name looked at holds (as the runner's), and
// what each archive is.
class ScriptedRecords final : public platform::ForwardingDos {
 public:
  explicit ScriptedRecords(platform::DosServices& inner) : ForwardingDos(inner) {}

  bool ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes) override {
    EXPECT_EQ(path, "C:\\LOGS\\TAMBRIOL.INI");
    asked.push_back(name);
    const auto found = held.find(static_cast<int>(asked.size()) - 1);
    if (found == held.end()) return false;
    names[name] = found->second;
    bytes = found->second;
    return true;
  }
  void RemoveMadeReady(const std::string& /*path*/, std::uint64_t name) override {
    removed.insert(name);
  }
  Archived ArchiveLeft(const std::string& archive, const std::string& log) override {
    EXPECT_EQ(log, "C:\\LOGS\\CONSOLE");
    const auto found = archives.find(archive);
    return found == archives.end() ? Archived::kMissing : found->second;
  }

  std::map<int, std::string> held;  // by the order of the looks
  std::map<std::string, Archived> archives;
  std::vector<std::uint64_t> asked;
  std::map<std::uint64_t, std::string> names;
  std::set<std::uint64_t> removed;
};

Resumed Resume(SimulatedDos& dos, ScriptedRecords& records) {
  Resumed resumed;
  EXPECT_EQ(RunForError(dos,
                        [&] {
                          platform::InstallDos(records);
                          resumed = ResumeCutRun(
                              ReadStateFile(), runtime::Text("CONSOLE"),
                              [](const runtime::Text& date, const runtime::Text& number) {
                                return runtime::Text(std::string(date.bytes()) + "." +
                                                     std::string(number.bytes()));
                              });
                          platform::InstallDos(dos);
                        }),
            0);
  return resumed;
}

struct Case {
  const char* what;
  std::map<int, std::string> held;
  std::map<std::string, Archived> archives;
  std::string number;            // of the state gone on from
  std::size_t looks;             // names looked at
  std::size_t own_from;          // the look whose name is the first of the run's own
  std::vector<int> found;        // looks kept, to go once the new state is in place
  std::vector<int> removed_now;  // looks removed at once
};

TEST(CutRunTest, GoesOnFromTheLatestStandingRecord) {
  const std::string fifth = "DATE=24-03-15\r\nNUM=005\r\n";
  const std::string sixth = "DATE=24-03-15\r\nNUM=006\r\n";
  const Archived stands = Archived::kStands;
  const Case cases[] = {
      {"none: three looks, the run's own names are those", {}, {}, "004", 3, 0, {}, {}},
      {"one whose archive stands",
       {{0, fifth}},
       {{"C:\\LOGS\\24-03-15.005", stands}},
       "005",
       6,
       3,
       {0},
       {}},
      {"behind two names of someone else's",
       {{2, fifth}},
       {{"C:\\LOGS\\24-03-15.005", stands}},
       "005",
       6,
       3,
       {2},
       {}},
      {"cut before its rename: removed at once", {{0, fifth}}, {}, "004", 3, 0, {}, {0}},
      {"two runs cut one after the other: the later",
       {{0, fifth}, {3, sixth}},
       {{"C:\\LOGS\\24-03-15.005", stands}, {"C:\\LOGS\\24-03-15.006", stands}},
       "006",
       9,
       6,
       {0, 3},
       {}},
      {"an archive as no cut rename leaves it: kept, not taken",
       {{0, fifth}},
       {{"C:\\LOGS\\24-03-15.005", Archived::kOther}},
       "004",
       3,
       0,
       {0},
       {}},
      {"bytes that are no state: kept, not taken",
       {{0, "DATE=24-03-15\r\nNUM=0.5\r\n"}},
       {},
       "004",
       3,
       0,
       {0},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedDos dos;
    dos.SetCurrentDirectory("LOGS");
    dos.SetFile("TAMBRIOL.INI", kState);
    ScriptedRecords records(dos);
    records.held = c.held;
    records.archives = c.archives;
    const Resumed resumed = Resume(dos, records);
    EXPECT_EQ(resumed.state.number.bytes(), c.number);
    ASSERT_EQ(records.asked.size(), c.looks);
    ASSERT_EQ(resumed.records.own.size(), 3U);
    for (std::size_t slot = 0; slot < 3; ++slot) {
      EXPECT_EQ(resumed.records.own[slot], records.asked[c.own_from + slot]);
    }
    std::vector<std::uint64_t> found;
    for (const int look : c.found) found.push_back(records.asked[static_cast<std::size_t>(look)]);
    EXPECT_EQ(resumed.records.found, found);
    std::set<std::uint64_t> removed;
    for (const int look : c.removed_now) {
      removed.insert(records.asked[static_cast<std::size_t>(look)]);
    }
    EXPECT_EQ(records.removed, removed);
  }
}

// Names come from the state's values alone: the same for the same state, however the
// file got them, and others for another state.
TEST(CutRunTest, NamesFollowTheStateNotTheFile) {
  std::vector<std::vector<std::uint64_t>> looked;
  for (const char* bytes : {kState, "NUM=004\rDATE=24-03-15\r", "DATE=24-03-15\r\nNUM=005\r\n"}) {
    SimulatedDos dos;
    dos.SetCurrentDirectory("LOGS");
    dos.SetFile("TAMBRIOL.INI", bytes);
    ScriptedRecords records(dos);
    Resume(dos, records);
    looked.push_back(records.asked);
  }
  EXPECT_EQ(looked[0], looked[1]);
  EXPECT_EQ(std::set<std::uint64_t>(looked[0].begin(), looked[0].end()).size(), 3U);
  for (const std::uint64_t name : looked[2]) {
    EXPECT_EQ(std::count(looked[0].begin(), looked[0].end(), name), 0);
  }
}

}  // namespace
}  // namespace tambriol::files
