// How a run ends: the key prompt and its condition, the exit status, the close-all
// hook, a failure while closing, and the settings put back.

#include "runtime/termination.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/call_site.h"
#include "runtime/run_end.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

using platform::RequestKind;
using platform::SimulatedDos;

const char kNotFound[] = "ファイルが見つかりません(ERR=53)";
const char kDiskFull[] = "ディスクに書き込むスペースがありません(ERR=61)";

// The closing line break is written only after the key was read, so a console that ends with this
// whole text also shows that the wait was over.
std::string Prompt() { return "\r\n" + testing::ToShiftJis("何かキーを押してください") + "\r\n"; }

// Raises the failure inside a call numbered 0x0B05, which is the second half of the "1A2F:0B05"
// that the expected reports carry.
void FailAt0B05() {
  Call(0x0B05, [] { RaiseError(error::kFileNotFound); });
}

// Goes through all four combinations. A key is on offer in each, so a count of 0 means that none
// was asked for. The report and the exit status must not depend on the prompt.
TEST(KeyPromptTest, ShownOnlyWhenBothStandardHandlesAreTheConsole) {
  struct Case {
    bool input_is_console;
    bool output_is_console;
    bool prompt;
  };
  constexpr Case kCases[] = {
      {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message()
                 << "input " << c.input_is_console << ", output " << c.output_is_console);
    SimulatedDos dos;
    dos.SetConsole(c.input_is_console, c.output_is_console);
    dos.KeysDuringWait("x");
    const auto outcome = testing::RunProgram(dos, FailAt0B05);
    EXPECT_EQ(outcome.console,
              testing::Report(kNotFound, "1A2F:0B05") + (c.prompt ? Prompt() : std::string()));
    EXPECT_EQ(dos.KeysRead(), c.prompt ? 1 : 0);
    EXPECT_EQ(outcome.exit_code, error::kFileNotFound);
  }
}

// Three keys are typed ahead and two during the wait. A count of one shows that "abc" was thrown
// away rather than taken as the answer, and that the wait stops after its first key.
TEST(KeyPromptTest, PausesThenDiscardsTypedAheadKeysAndReadsOneKey) {
  SimulatedDos dos;
  dos.TypeAhead("abc");
  dos.KeysDuringWait("xy");
  testing::RunProgram(dos, FailAt0B05);
  EXPECT_EQ(dos.KeysRead(), 1);

  const std::string prompt = testing::ToShiftJis("何かキーを押してください");
  // The record has one line per console byte, in hexadecimal. The cast matters because a Shift-JIS
  // byte of 80h or more may be a negative char, which would print with leading FFs.
  char last_prompt_byte[16];
  std::snprintf(last_prompt_byte, sizeof last_prompt_byte, "console %02X",
                static_cast<unsigned char>(prompt.back()));
  const auto requests =
      dos.Describe({RequestKind::kConsoleOutput, RequestKind::kPause, RequestKind::kWaitKey});
  // Must be an ASSERT: with fewer than five requests, end() - 5 below would point before the
  // vector's start.
  ASSERT_GE(requests.size(), 5U);
  const std::vector<std::string> tail(requests.end() - 5, requests.end());
  EXPECT_EQ(tail, (std::vector<std::string>{last_prompt_byte, "pause", "wait key", "console 0D",
                                            "console 0A"}));
}

TEST(ExitStatusTest, NormalEndIsZeroAndAFailureIsItsNumber) {
  struct Case {
    FailureCode raised;  // 0: the run reaches its end
    int exit_code;
  };
  // The exit status follows the low byte of the failure: 0x1035 ends with 0x35, which is 53.
  // 0x1000 has a low byte of 0, which would read as success, so it ends with kUndefined instead.
  constexpr Case kCases[] = {
      {0, 0},
      {53, 53},
      {0x1035, 53},
      {200, 200},                   // a number without a text of its own is still told apart
      {0x1000, error::kUndefined},  // a failure never looks like success
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raised);
    SimulatedDos dos;
    dos.KeysDuringWait("x");
    const auto outcome = testing::RunProgram(dos, [&] {
      if (c.raised != 0) RaiseError(c.raised);
    });
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_FALSE(outcome.through_dos1_end);
    // Both handles are the console and a key is waiting, yet a normal end must print nothing and
    // read nothing.
    if (c.raised == 0) {
      EXPECT_EQ(outcome.console, "");
      EXPECT_EQ(dos.KeysRead(), 0);
    }
  }
}

// A stand-in for the channel layer's close-all procedure.
struct CloseAllProbe {
  // The hook is registered as a plain function pointer, which can carry no object, so the probe's
  // state is static. It outlives each test; call Reset before every run that uses it.
  static inline int calls = 0;
  // Not owned: it must point to the machine of the run in which the hook is called.
  static inline SimulatedDos* dos = nullptr;
  static inline std::size_t console_bytes_at_first_call = 0;
  // The failure the next call raises, once, as a channel failing at its close.
  static inline ErrorNumber fail_with = 0;

  static void Reset(SimulatedDos& machine) {
    calls = 0;
    dos = &machine;
    console_bytes_at_first_call = 0;
    fail_with = 0;
  }
  static void CloseAll() {
    // Only the first call stores the length, so a second call after a failure cannot overwrite it.
    if (++calls == 1) console_bytes_at_first_call = dos->Console().size();
    if (fail_with != 0) {
      const ErrorNumber number = fail_with;
      fail_with = 0;  // freed before its failure is raised
      RaiseError(number);
    }
  }
};

// The hook is registered twice to show that this does not make it run twice.
TEST(CloseAllHookTest, CalledOnceAfterTheReportAndBeforeThePrompt) {
  SimulatedDos dos;
  dos.KeysDuringWait("x");
  CloseAllProbe::Reset(dos);
  const auto outcome = testing::RunProgram(dos, [] {
    RegisterCloseAll(&CloseAllProbe::CloseAll);
    RegisterCloseAll(&CloseAllProbe::CloseAll);
    FailAt0B05();
  });
  EXPECT_EQ(CloseAllProbe::calls, 1);
  // A length equal to the report's alone means that the report was complete and the prompt not yet
  // begun when the hook ran.
  EXPECT_EQ(CloseAllProbe::console_bytes_at_first_call,
            testing::Report(kNotFound, "1A2F:0B05").size());
  EXPECT_EQ(outcome.console, testing::Report(kNotFound, "1A2F:0B05") + Prompt());
}

TEST(CloseAllHookTest, CalledOnceAtANormalEnd) {
  SimulatedDos dos;
  CloseAllProbe::Reset(dos);
  const auto outcome = testing::RunProgram(dos, [] { RegisterCloseAll(&CloseAllProbe::CloseAll); });
  EXPECT_EQ(CloseAllProbe::calls, 1);
  EXPECT_EQ(outcome.exit_code, 0);
}

// The second Reset clears the call made at the first run's end, so the final count covers the
// second run alone. Anything above 0 would mean that a registration survived from one run into the
// next.
TEST(CloseAllHookTest, NotCalledInALaterRunThatRegisteredNothing) {
  SimulatedDos first;
  CloseAllProbe::Reset(first);
  testing::RunProgram(first, [] { RegisterCloseAll(&CloseAllProbe::CloseAll); });
  SimulatedDos second;
  CloseAllProbe::Reset(second);
  testing::RunProgram(second);
  EXPECT_EQ(CloseAllProbe::calls, 0);
}

// A failing hook is called a second time, which succeeds because the probe fails once. If the run
// had already failed, both reports appear but the first failure keeps the exit status; otherwise
// the closing failure supplies it.
TEST(CloseAllHookTest, AFailureWhileClosingReportsAgainAndStillEnds) {
  struct Case {
    bool first_fails;  // the run failed before the close-all hook failed
    std::string console;
    int exit_code;
  };
  const Case kCases[] = {
      {true,
       testing::Report(kNotFound, "1A2F:0B05") + testing::Report(kDiskFull, "1A2F:0B05") + Prompt(),
       error::kFileNotFound},
      {false, testing::Report(kDiskFull, "1A2F:0B05") + Prompt(), error::kDiskFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first_fails);
    SimulatedDos dos;
    dos.KeysDuringWait("xy");
    CloseAllProbe::Reset(dos);
    CloseAllProbe::fail_with = error::kDiskFull;
    const auto outcome = testing::RunProgram(dos, [&] {
      RegisterCloseAll(&CloseAllProbe::CloseAll);
      // This call succeeds and returns, but it leaves 0B05 as the last call site. The closing
      // failure is raised outside any call and is reported with that address.
      Call(0x0B05, [] {});
      if (c.first_fails) FailAt0B05();
    });
    EXPECT_EQ(CloseAllProbe::calls, 2);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    // Two keys were on offer and there may be two reports, but the prompt is shown once.
    EXPECT_EQ(dos.KeysRead(), 1);
    // Guards against the second failure starting a second end of the program.
    EXPECT_EQ(dos.Describe({RequestKind::kEndProgram}),
              std::vector<std::string>{"end " + std::to_string(c.exit_code)});
  }
}

// The system's own routine in a vector, to see that it comes back.
class SystemRoutine final : public platform::InterruptRoutine {
 public:
  // The test compares this object's address with what the vectors hold; the answer is there to
  // satisfy the interface.
  platform::InterruptAnswer Enter(const platform::CriticalError* /*critical*/) override {
    return platform::InterruptAnswer::kIgnore;
  }
};

TEST(PutBackTest, SettingsComeBackAfterBothEnds) {
  // The three vectors taken over at start-up and a choice of the console's. EEh is left out on
  // purpose: it starts as null, so the test also covers putting back an empty vector.
  constexpr std::uint8_t kSaved[] = {0x00, 0x04, 0x24, 0x06, 0x09, 0xC5, 0xF0};
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    SimulatedDos dos;
    SystemRoutine system;
    for (const std::uint8_t number : kSaved) dos.SetVector(number, &system);
    dos.SetBreakCheckingState(true);
    dos.SetCursorState(true);
    dos.KeysDuringWait("x");
    // Inside the body the three vectors must hold neither the system's routine nor null, which
    // shows that they were really replaced; otherwise finding the old values afterwards would
    // prove nothing.
    testing::RunProgram(dos, [&] {
      for (const std::uint8_t number : {0x00, 0x04, 0x24}) {
        EXPECT_NE(dos.Vector(number), &system);
        EXPECT_NE(dos.Vector(number), nullptr);
      }
      EXPECT_FALSE(dos.BreakCheckingState());
      // What the console layer changes during the run.
      platform::Dos().SetCursorShown(false);
      // One saved vector is cleared and one empty vector is filled, so both directions of change
      // have to be undone.
      platform::Dos().SetVector(0x09, nullptr);
      platform::Dos().SetVector(0xEE, &system);
      if (fails) FailAt0B05();
    });
    for (const std::uint8_t number : kSaved) EXPECT_EQ(dos.Vector(number), &system) << +number;
    EXPECT_EQ(dos.Vector(0xEE), nullptr);
    EXPECT_TRUE(dos.BreakCheckingState());
    EXPECT_TRUE(dos.CursorState());
  }
}

}  // namespace
}  // namespace tambriol::runtime
