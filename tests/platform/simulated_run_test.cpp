/*
 * Checks two kinds of test helper: those that turn text into Shift-JIS and back, and those that
 * run a body as a whole program on a simulated machine. A body reaches the machine through
 * platform::Dos() and finishes by calling one of its ending requests. The helper then hands back a
 * RunOutcome with the exit code, the way the program ended and the console bytes of that run. The
 * machine outlives the runs, so its own console text keeps growing from one to the next.
 */
#include "tests/support/simulated_run.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/dos_services.h"

namespace tambriol::testing {
namespace {

TEST(ShiftJis, HalfWidthMiddleDotIsOneByte) {
  EXPECT_EQ(ToShiftJis("･"), "\xA5");
  EXPECT_EQ(FromShiftJis("\xA5"), "･");
}

TEST(ShiftJis, TextsConvertBothWays) {
  const std::string text = "ファイル･ディスクが書き込み禁止です(ERR=70)";
  const std::string bytes = ToShiftJis(text);
  // Second bytes can fall in the ASCII range: フ is 83 74, written "\x83t", and ァ is 83 40, written
  // "\x83@".
  EXPECT_EQ(bytes.substr(0, 4), "\x83t\x83@");  // フ ァ
  EXPECT_EQ(bytes.substr(bytes.size() - 8), "(ERR=70)");
  EXPECT_EQ(FromShiftJis(bytes), text);
}

TEST(ShiftJis, BytesThatDoNotConvertAreATestMistake) {
  EXPECT_THROW(FromShiftJis("\x82"), std::invalid_argument);  // a lead byte alone
  EXPECT_THROW(ToShiftJis("\xFF"), std::invalid_argument);
}

TEST(Report, IsTheThreeLinesOfARunTimeError) {
  EXPECT_EQ(Report("ファイルが見つかりません(ERR=53)", "1A2F:0B05"),
            "\r\n" + ToShiftJis("ファイルが見つかりません(ERR=53)") +
                "\r\nmodule=TAMBRIOL at address 1A2F:0B05\r\n");
}

TEST(RunProgram, ReportsHowTheBodyEndedTheProgram) {
  platform::SimulatedDos dos;
  const RunOutcome outcome = RunProgram(dos, [] {
    platform::Dos().ConsoleOutput('Z');
    platform::Dos().EndProgram(42);
  });
  EXPECT_EQ(outcome.exit_code, 42);
  EXPECT_FALSE(outcome.through_dos1_end);
  EXPECT_EQ(outcome.console, "Z");
}

TEST(RunProgram, EachRunOnTheSameMachineGetsItsOwnConsoleBytes) {
  platform::SimulatedDos dos;
  const auto write = [](char byte) {
    return [byte] {
      platform::Dos().ConsoleOutput(static_cast<std::uint8_t>(byte));
      platform::Dos().EndProgram(3);
    };
  };
  EXPECT_EQ(RunProgram(dos, write('A')).console, "A");
  EXPECT_EQ(RunProgram(dos, write('B')).console, "B");
  EXPECT_EQ(dos.Console(), "AB");
}

TEST(RunEntryPoint, EachRunGetsItsOwnConsoleBytesAndItsEnd) {
  platform::SimulatedDos dos;
  const RunOutcome first = RunEntryPoint(dos, [] {
    platform::Dos().ConsoleOutput('A');
    platform::Dos().EndProgram(7);
  });
  const RunOutcome second = RunEntryPoint(dos, [] {
    platform::Dos().ConsoleOutput('B');
    platform::Dos().EndProgramDos1();
  });
  EXPECT_EQ(first.exit_code, 7);
  EXPECT_FALSE(first.through_dos1_end);
  EXPECT_EQ(first.console, "A");
  // EndProgramDos1 takes no exit code and shows here as 1, so through_dos1_end tells it from
  // EndProgram(1).
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_TRUE(second.through_dos1_end);
  EXPECT_EQ(second.console, "B");
}

TEST(RunProgram, AGoodRunEndsThroughEndRunWithZero) {
  platform::SimulatedDos dos;
  const RunOutcome outcome = RunProgram(dos);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.console, "");
  // Shows that the machine recorded an end, which a zero exit code alone would not prove.
  ASSERT_TRUE(dos.Ended().has_value());
}

}  // namespace
}  // namespace tambriol::testing
