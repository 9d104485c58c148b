// Every request of a whole run fails in turn, once for each kind of failure, in
// the manner of a fault-injection loop: each run must end with the report and
// exit status of one run-time error, leave no channel open, and leave the disk
// as the failure allows: the log whole under exactly one of its two names, no
// archive replaced, the state file old or new and never anything else.

#include <gtest/gtest.h>

#include <string>

#include "app/run_sequence.h"
#include "files/file_channels.h"
#include "runtime/message_catalogue.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_dos/fault_kinds.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

using platform::Fault;
using platform::SimulatedDos;

constexpr char kOldState[] = "DATE=24-03-15\r\nNUM=004\r\n";
constexpr char kNewState[] = "DATE=24-03-15\r\nNUM=005\r\n";
constexpr char kArchive[] = "24-03-15.005";
constexpr char kLog[] = "the log's bytes";

class FaultSweepTest : public ::testing::TestWithParam<platform::NamedFault> {};

TEST_P(FaultSweepTest, EveryRequestFailingLeavesTheDiskWhole) {
  const Fault& fault = GetParam().fault;
  int fired = 0;
  for (int nth = 1;; ++nth) {
    SCOPED_TRACE("fault at request " + std::to_string(nth));
    SimulatedDos dos;
    dos.SetDate({2024, 3, 15});
    dos.SetConsole(false, false);
    dos.SetFile("TAMBRIOL.INI", kOldState);
    dos.SetFile("CONSOLE", kLog);
    dos.SetFile("24-03-15.004", "an older archive");
    dos.InjectAt(nth, fault);
    const testing::RunOutcome outcome = testing::RunEntryPoint(dos, &RunTambriol);

    EXPECT_EQ(dos.OpenHandleCount(), 0);
    EXPECT_EQ(files::OpenChannelCount(), 0);
    EXPECT_EQ(dos.ChannelBlocksInUse(), 0);
    EXPECT_EQ(dos.File("24-03-15.004"), "an older archive");
    const bool renamed = !dos.Exists("CONSOLE");
    EXPECT_EQ(dos.File(renamed ? kArchive : "CONSOLE"), kLog);
    EXPECT_EQ(dos.FileNames().size(), 3U);
    const auto state = dos.File("TAMBRIOL.INI");
    ASSERT_TRUE(state.has_value());
    if (*state != kOldState) {
      EXPECT_EQ(*state, kNewState);
      EXPECT_TRUE(renamed);
    }

    if (!dos.FaultFired()) {
      // The fault was never met: the run went through.
      EXPECT_EQ(outcome.exit_code, 0);
      EXPECT_EQ(outcome.console, "");
      EXPECT_TRUE(renamed);
      EXPECT_EQ(*state, kNewState);
      break;
    }
    ++fired;
    // A fault either ends the run with the report of one run-time error whose
    // number is the exit status, or is one the run gets past untouched.
    if (outcome.exit_code == 0) {
      EXPECT_EQ(outcome.console, "");
      EXPECT_EQ(*state, kNewState);
    } else {
      const std::string head =
          "\r\n" +
          std::string(runtime::FailureText(static_cast<runtime::FailureCode>(outcome.exit_code)));
      EXPECT_EQ(outcome.console.substr(0, head.size()), head);
      EXPECT_NE(outcome.console.find("\r\nmodule=TAMBRIOL at address 1A2F:"), std::string::npos);
      EXPECT_NE(runtime::FailureText(static_cast<runtime::FailureCode>(outcome.exit_code)),
                runtime::FailureText(runtime::error::kUndefined))
          << "exit status " << outcome.exit_code << " has no text of its own";
    }
    ASSERT_LT(nth, 200) << "the fault never stopped firing";
  }
  EXPECT_GT(fired, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultSweepTest, ::testing::ValuesIn(platform::EveryFaultKind()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tambriol::app
