// The fault sweep on the real stand-in: every request of a whole run on a real
// directory fails in turn, injected by the wrapper that the simulated MS-DOS uses,
// each run in a child process since the stand-in's end of program ends the process.
// What must hold is what holds on the simulated machine: the exit status is the
// reported error, no channel or handle is left, the log is whole under one of its two
// names, no archive is replaced, and the state file is old or new.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_sequence.h"
#include "files/file_channels.h"
#include "platform/native_dos.h"
#include "tests/support/binary_run.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_dos/fault_kinds.h"

namespace tambriol::app {
namespace {

namespace fs = std::filesystem;

// At the end of the program, writes down what the parent cannot see: whether the
// fault fired, and the channels and handles still open.
class FactsAtTheEnd final : public platform::RecordingDos {
 public:
  FactsAtTheEnd(platform::FaultInjectingDos& injection, fs::path facts)
      : RecordingDos(injection), injection_(injection), facts_(std::move(facts)) {}

  [[noreturn]] void EndProgram(std::uint8_t exit_code) override {
    std::ofstream(facts_) << injection_.FaultFired() << ' ' << files::OpenChannelCount() << ' '
                          << HandlesLeftOpen().size() << '\n';
    RecordingDos::EndProgram(exit_code);
  }

 private:
  platform::FaultInjectingDos& injection_;
  fs::path facts_;
};

struct Facts {
  bool fired = false;
  int channels = -1;
  int handles = -1;
};

Facts ReadFacts(const fs::path& path) {
  Facts facts;
  std::ifstream(path) >> facts.fired >> facts.channels >> facts.handles;
  return facts;
}

// The number in the report's "(ERR=n)", 0 for no report.
int ReportedError(const std::string& output) {
  const auto at = output.find("(ERR=");
  return at == std::string::npos ? 0 : std::stoi(output.substr(at + 5, 3));
}

// The kinds whose handling differs on the real stand-in: refusals, short writes,
// critical errors, no memory and interrupts.
std::vector<platform::NamedFault> FaultCases() {
  std::vector<platform::NamedFault> cases;
  for (const platform::NamedFault& kind : platform::EveryFaultKind()) {
    const std::string_view name = kind.name;
    if (name == "AccessDenied" || name == "FileNotFound" || name.starts_with("ShortWrite") ||
        name == "WriteFault" || name == "NoMemory" || name == "DivideError") {
      cases.push_back(kind);
    }
  }
  return cases;
}

class NativeFaultSweepTest : public ::testing::TestWithParam<platform::NamedFault> {};

TEST_P(NativeFaultSweepTest, EveryRequestFailingLeavesTheRealDirectoryWhole) {
  const std::string today = testing::TodayStamp();
  const std::string old_state = "DATE=" + today + "\r\nNUM=004\r\n";
  const std::string new_state = "DATE=" + today + "\r\nNUM=005\r\n";
  const std::string older = today + ".004";
  const std::string archive = today + ".005";
  const std::string log = "the log's bytes";
  const testing::ScratchDirectory notes;
  const fs::path facts_file = notes.path() / "facts";
  int fired = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("fault at request " + std::to_string(nth));
    const testing::ScratchDirectory directory;
    directory.Write("TAMBRIOL.INI", old_state);
    directory.Write("CONSOLE", log);
    directory.Write(older, "an older archive");
    fs::remove(facts_file);

    const testing::BinaryOutcome outcome = testing::RunInChild(directory.path(), [&] {
      platform::NativeDos native;
      platform::FaultInjectingDos injection(native);
      FactsAtTheEnd record(injection, facts_file);
      injection.SetListener(&record);
      injection.InjectAt(nth, GetParam().fault);
      platform::InstallDos(record);
      RunTambriol();
    });

    ASSERT_GE(outcome.exit_status, 0) << "the run did not end through the program's end";
    const Facts facts = ReadFacts(facts_file);
    EXPECT_EQ(facts.channels, 0);
    EXPECT_EQ(facts.handles, 0);
    EXPECT_EQ(outcome.exit_status, ReportedError(outcome.output)) << outcome.output;

    const auto files = directory.Snapshot();
    EXPECT_EQ(files.size(), 3U) << "a file was left beside the run's three";
    EXPECT_EQ(directory.Read(older), "an older archive");
    const bool renamed = !directory.Exists("CONSOLE");
    EXPECT_EQ(directory.Read(renamed ? archive : "CONSOLE"), log);
    const std::string state = directory.Read("TAMBRIOL.INI");
    if (state != old_state) {
      EXPECT_EQ(state, new_state);
      EXPECT_TRUE(renamed);
    }
    if (!facts.fired) {
      EXPECT_EQ(outcome.exit_status, 0);
      EXPECT_EQ(state, new_state);
      break;
    }
    ++fired;
    if (outcome.exit_status == 0) {
      EXPECT_EQ(state, new_state);
    }
    ASSERT_LT(nth, 200) << "the fault never stopped firing";
  }
  EXPECT_GT(fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NativeFaultSweepTest, ::testing::ValuesIn(FaultCases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tambriol::app
