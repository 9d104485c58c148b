// The run sequence on the simulated MS-DOS: the worked run, each step's code
// address, and the requests one good run makes.

#include "app/run_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "runtime/message_catalogue.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

using platform::Fault;
using platform::RequestKind;
using platform::SimulatedDos;
using ::testing::ElementsAre;

// Runs the whole program from its entry point against a prepared machine and compares the exit
// code, the console bytes and the files afterwards. A good run reads the state file, takes the
// date, works out the number, renames CONSOLE and only then writes the new state. A failing step
// ends the run with its error number, and the offset in the report tells which step it was, so two
// steps with the same number can still be told apart.
constexpr char kState[] = "DATE=24-03-15\r\nNUM=004\r\n";

class RunSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same day as DATE in kState, so a run counts on from 004 unless a test changes the date
    // or the state.
    dos_.SetDate({2024, 3, 15});
    dos_.SetConsole(false, false);
    dos_.SetFile("TAMBRIOL.INI", kState);
    dos_.SetFile("CONSOLE", "log");
  }
  testing::RunOutcome Run() { return testing::RunEntryPoint(dos_, &RunTambriol); }
  // Only the text and the offset vary: error 53 in the rename gives its message, then
  // "module=TAMBRIOL at address 1A2F:00B9" on the next line.
  std::string ExpectedReport(runtime::ErrorNumber number, const char* offset) {
    return "\r\n" + std::string(runtime::FailureText(number)) +
           "\r\nmodule=TAMBRIOL at address 1A2F:" + offset + "\r\n";
  }

  SimulatedDos dos_;
};

TEST_F(RunSequenceTest, WorkedRunOnTheStoredDate) {
  const auto outcome = Run();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.console, "");
  EXPECT_THAT(dos_.FileNames(), ElementsAre("24-03-15.005", "TAMBRIOL.INI"));
  EXPECT_EQ(dos_.File("24-03-15.005"), "log");
  EXPECT_EQ(dos_.File("TAMBRIOL.INI"), "DATE=24-03-15\r\nNUM=005\r\n");
}

TEST_F(RunSequenceTest, WorkedRunOnTheNextDate) {
  // The stored date no longer matches, so the stored 004 is dropped and counting starts again at
  // 001.
  dos_.SetDate({2024, 3, 16});
  EXPECT_EQ(Run().exit_code, 0);
  EXPECT_EQ(dos_.File("24-03-16.001"), "log");
  EXPECT_EQ(dos_.File("TAMBRIOL.INI"), "DATE=24-03-16\r\nNUM=001\r\n");
}

TEST_F(RunSequenceTest, WorksInASubdirectory) {
  dos_.SetCurrentDirectory("LOGS");
  dos_.SetFile("TAMBRIOL.INI", kState);
  dos_.SetFile("CONSOLE", "log");
  EXPECT_EQ(Run().exit_code, 0);
  EXPECT_EQ(dos_.File("C:\\LOGS\\24-03-15.005"), "log");
}

// The file requests of a good run, in order: the state file read in one read and
// one that finds nothing, one rename, the state file written in one cut and one write.
TEST_F(RunSequenceTest, GoodRunMakesOnlyTheRequestsItNeeds) {
  ASSERT_EQ(Run().exit_code, 0);
  // The state is 24 bytes: 15 for the DATE line and 9 for the NUM line, line ends included.
  // Opening for writing keeps the old contents, and on MS-DOS a write of zero bytes cuts the file
  // at the current position, here its start.
  EXPECT_THAT(dos_.FileRequests(),
              ElementsAre("open C:\\TAMBRIOL.INI read -> 5", "read 5 512 -> 24", "read 5 512 -> 0",
                          "close 5 -> ok", "rename C:\\CONSOLE C:\\24-03-15.005 -> ok",
                          "open C:\\TAMBRIOL.INI write -> 5", "write 5 0 -> 0", "write 5 24 -> 24",
                          "close 5 -> ok"));
}

// Every call of the run sequence names its own place in the failure report.
struct StepFailure {
  const char* name;
  const char* state;
  // False removes CONSOLE before the run, so that the rename finds nothing.
  bool console;
  // Expected both as the exit code and as the message in the report.
  runtime::ErrorNumber number;
  const char* offset;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const StepFailure& c, std::ostream* os) { *os << c.name; }

class RunSequenceFailureTest : public RunSequenceTest,
                               public ::testing::WithParamInterface<StepFailure> {};

TEST_P(RunSequenceFailureTest, ReportsTheStepThatFailed) {
  const StepFailure& c = GetParam();
  dos_.SetFile("TAMBRIOL.INI", c.state);
  if (!c.console) dos_.RemoveFile("CONSOLE");
  const auto outcome = Run();
  EXPECT_EQ(outcome.exit_code, c.number);
  EXPECT_EQ(outcome.console, ExpectedReport(c.number, c.offset));
}

// The two overflows share error 6 but not their place: 1E400 already fails while being read,
// whereas 1E39 is read and then exceeds the largest single, about 3.4E38. The last two cases share
// the rename's offset, one for a missing file and one for the name 24-03-15.0.5.
INSTANTIATE_TEST_SUITE_P(
    Steps, RunSequenceFailureTest,
    ::testing::Values(StepFailure{"ReadStateFile", "", true, 62, "0031"},
                      StepFailure{"ReadNumber", "NUM=1E400\r\n", true, 6, "005B"},
                      StepFailure{"StoredNumber", "NUM=1E39\r\n", true, 6, "0062"},
                      StepFailure{"Rename", kState, false, 53, "00B9"},
                      StepFailure{"RenameRefusesName", "DATE=24-03-15\r\nNUM=9.5\r\n", true, 64,
                                  "00B9"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunSequenceTest, EachRequestOfAStepNamesThatStep) {
  struct Case {
    RequestKind kind;
    int nth;
    const char* offset;
  };
  // The same fault gives error 11 everywhere, so only the offset tells the steps apart. The second
  // open is the one for writing; the first reads the state file.
  for (const Case& c :
       {Case{RequestKind::kGetDate, 1, "0046"}, Case{RequestKind::kRename, 1, "00B9"},
        Case{RequestKind::kOpen, 2, "00D4"}}) {
    SCOPED_TRACE(c.offset);
    SimulatedDos dos;
    dos.SetConsole(false, false);
    dos.SetFile("TAMBRIOL.INI", kState);
    dos.SetFile("CONSOLE", "log");
    dos.InjectAtKind(c.kind, c.nth, Fault::Interrupt(0x00));
    const auto outcome = testing::RunEntryPoint(dos, &RunTambriol);
    EXPECT_EQ(outcome.exit_code, 11);
    EXPECT_EQ(outcome.console, ExpectedReport(11, c.offset));
  }
}

// Reading still works, so the run gets as far as the second open. The rename is not undone:
// archive 005 exists while the state file still says 004.
TEST_F(RunSequenceTest, ReadOnlyStateFileFailsAfterTheRename) {
  dos_.SetReadOnly("TAMBRIOL.INI", true);
  const auto outcome = Run();
  EXPECT_EQ(outcome.exit_code, 75);
  EXPECT_EQ(outcome.console, ExpectedReport(75, "00D4"));
  EXPECT_EQ(dos_.File("24-03-15.005"), "log");
  EXPECT_EQ(dos_.File("TAMBRIOL.INI"), kState);
}

TEST_F(RunSequenceTest, FailureAtTheConsoleWaitsForAKey) {
  dos_.SetConsole(true, true);
  dos_.RemoveFile("CONSOLE");
  // The key comes during the wait, since the prompt discards those typed before it.
  dos_.KeysDuringWait("x");
  const auto outcome = Run();
  EXPECT_EQ(outcome.exit_code, 53);
  EXPECT_EQ(dos_.KeysRead(), 1);
}

}  // namespace
}  // namespace tambriol::app
