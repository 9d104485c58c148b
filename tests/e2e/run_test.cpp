// The whole program on the real file system: each test gets a scratch log directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <regex>
#include <string>

#include "tests/support/binary_run.h"
#include "tests/support/simulated_run.h"

namespace tambriol::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Gives the exact bytes of a state file, used both as input and as the expected result:
// State("24-03-15", "004") is "DATE=24-03-15\r\nNUM=004\r\n". Tests compare it byte for byte, so
// order and line ends matter.
std::string State(const std::string& date, const std::string& number) {
  return "DATE=" + date + "\r\nNUM=" + number + "\r\n";
}

// The report of a run-time error whose code address has the given offset; the
// segment depends on where the program was loaded, so only its form is fixed.
void ExpectReport(const std::string& output, std::string_view text_utf8, std::string_view offset) {
  // The expected text is written in UTF-8 here but compared as Shift-JIS bytes, the form the
  // program prints.
  const std::string text = ToShiftJis(text_utf8);
  const std::string head = "\r\n" + text + "\r\nmodule=TAMBRIOL at address ";
  // Must stop here when the output is too short, because substr(head.size()) below throws if the
  // start lies past the end. It leaves only this helper; the calling test goes on to its file
  // checks.
  ASSERT_GE(output.size(), head.size()) << FromShiftJis(output);
  EXPECT_EQ(output.substr(0, head.size()), head) << FromShiftJis(output);
  const std::string address = output.substr(head.size());
  // regex_match has to cover the whole rest of the output, so a second report or any text after
  // this line end fails too.
  EXPECT_TRUE(std::regex_match(address, std::regex("[0-9A-F]{4}:" + std::string(offset) + "\r\n")))
      << address;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { today_ = TodayStamp(); }
  // A run that crossed midnight would prove nothing.
  void SkipIfDateChanged() {
    if (TodayStamp() != today_) GTEST_SKIP() << "the date changed during the test";
  }

  ScratchDirectory dir_;
  std::string today_;
};

TEST_F(RunTest, TwoRunsOnOneDateGiveOneThenTwo) {
  // A lone line end, not an empty file: an empty one ends the run with error 62, as the
  // EmptyStateFile case shows.
  dir_.Write("TAMBRIOL.INI", "\r\n");
  dir_.Write("CONSOLE", "first log\n");
  const BinaryOutcome first = RunBinary(dir_.path());
  // The first run renamed CONSOLE to the .001 archive, so the second needs a new one or it would
  // end with error 53.
  dir_.Write("CONSOLE", "second log\n");
  const BinaryOutcome second = RunBinary(dir_.path());
  SkipIfDateChanged();

  EXPECT_EQ(first.exit_status, 0);
  EXPECT_EQ(first.output, "");
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.output, "");
  // ElementsAre accepts exactly these entries in this order, so it also proves that CONSOLE is
  // gone.
  EXPECT_THAT(dir_.Snapshot(), ElementsAre(Pair(today_ + ".001", "first log\n"),
                                           Pair(today_ + ".002", "second log\n"),
                                           Pair("TAMBRIOL.INI", State(today_, "002"))));
}

TEST_F(RunTest, WorkedRunOnAnotherDateStartsAtOne) {
  dir_.Write("TAMBRIOL.INI", State("24-03-15", "004"));
  dir_.Write("CONSOLE", "log");
  const BinaryOutcome run = RunBinary(dir_.path());
  SkipIfDateChanged();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_THAT(dir_.Snapshot(), ElementsAre(Pair(today_ + ".001", "log"),
                                           Pair("TAMBRIOL.INI", State(today_, "001"))));
}

TEST_F(RunTest, StoredNumberCountsOnAndWrapsAfter999) {
  // 999 is followed by 000, not 1000 or 001, and the second run counts on from the stored 000 to
  // 001.
  dir_.Write("TAMBRIOL.INI", State(today_, "999"));
  dir_.Write("CONSOLE", "a");
  const BinaryOutcome wrap = RunBinary(dir_.path());
  dir_.Write("CONSOLE", "b");
  const BinaryOutcome after = RunBinary(dir_.path());
  SkipIfDateChanged();
  EXPECT_EQ(wrap.exit_status, 0);
  EXPECT_EQ(after.exit_status, 0);
  EXPECT_THAT(dir_.Snapshot(), ElementsAre(Pair(today_ + ".000", "a"), Pair(today_ + ".001", "b"),
                                           Pair("TAMBRIOL.INI", State(today_, "001"))));
}

TEST_F(RunTest, StateFileWithoutDateLineStartsAtOne) {
  // Without a date to match today's, the stored 041 is not counted on: the result is 001, not 042.
  dir_.Write("TAMBRIOL.INI", "NUM=041\r\n");
  dir_.Write("CONSOLE", "log");
  EXPECT_EQ(RunBinary(dir_.path()).exit_status, 0);
  SkipIfDateChanged();
  EXPECT_EQ(dir_.Read("TAMBRIOL.INI"), State(today_, "001"));
  EXPECT_TRUE(dir_.Exists(today_ + ".001"));
}

// Each failing step leaves the files as they were before it and names its own call.
struct FailureCase {
  // Becomes part of the test's name, so it must be unique and hold only letters and digits.
  const char* name;
  const char* state;  // "{today}" stands for today's date stamp; nullptr: no state file
  bool console;
  // In each row this equals the ERR number within the text.
  int status;
  const char* text;
  const char* offset;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter, since RunTest already brings the ::testing::Test
// base; TestWithParam would add a second one.
class RunFailureTest : public RunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailureTest, LeavesEveryFileAsItWas) {
  const FailureCase& c = GetParam();
  if (c.state != nullptr) {
    std::string state = c.state;
    const std::string token = "{today}";
    // Filled in at run time because the table is built without knowing today_. Each search
    // restarts at the front and ends once no token is left, so the replacement must not contain
    // the token.
    for (std::size_t at = state.find(token); at != std::string::npos; at = state.find(token)) {
      state.replace(at, token.size(), today_);
    }
    dir_.Write("TAMBRIOL.INI", state);
  }
  if (c.console) dir_.Write("CONSOLE", "log");
  // Taken after the set-up and before the run, so a file added, removed or changed by the failing
  // run shows as a difference.
  const auto before = dir_.Snapshot();
  const BinaryOutcome run = RunBinary(dir_.path());
  SkipIfDateChanged();
  EXPECT_EQ(run.exit_status, c.status);
  ExpectReport(run.output, c.text, c.offset);
  EXPECT_EQ(dir_.Snapshot(), before);
}

// The Ctrl-Z literal is split because a hex escape takes in every hex digit after it, here the D
// and A of DATE. 1E39 fits a double (up to about 1.8E308) but not a single (about 3.4E38), while
// 1E400 fits neither; their different offsets show that they fail at different places.
INSTANTIATE_TEST_SUITE_P(
    Steps, RunFailureTest,
    ::testing::Values(
        FailureCase{"NoStateFile", nullptr, true, 53, "ファイルが見つかりません(ERR=53)", "0031"},
        FailureCase{"EmptyStateFile", "", true, 62, "ファイルの終わりに達しました(ERR=62)", "0031"},
        FailureCase{"StateFileStartsWithCtrlZ",
                    "\x1A"
                    "DATE=",
                    true, 62, "ファイルの終わりに達しました(ERR=62)", "0031"},
        FailureCase{"NumberTooBig", "DATE={today}\r\nNUM=1E39\r\n", true, 6,
                    "計算結果がオーバーフローしました(ERR=6)", "0062"},
        FailureCase{"NumberBeyondDouble", "NUM=1E400\r\n", true, 6,
                    "計算結果がオーバーフローしました(ERR=6)", "005B"},
        FailureCase{"TypeMarkThatDoesNotFit", "NUM=1.5%\r\n", true, 13,
                    "変数,式の型が一致しません(ERR=13)", "005B"},
        FailureCase{"MalformedCharacterCode", "NUM=&J12\r\n", true, 2,
                    "構文に誤りがあります(ERR=2)", "005B"},
        FailureCase{"NoConsole", "DATE={today}\r\nNUM=004\r\n", false, 53,
                    "ファイルが見つかりません(ERR=53)", "00B9"},
        FailureCase{"SequenceTextWithPlus", "DATE={today}\r\nNUM=9999999\r\n", true, 64,
                    "ファイル名が不適切です(ERR=64)", "00B9"},
        FailureCase{"SequenceTextWithPoint", "DATE={today}\r\nNUM=9.5\r\n", true, 64,
                    "ファイル名が不適切です(ERR=64)", "00B9"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunTest, ExistingArchiveIsNeverReplaced) {
  dir_.Write("TAMBRIOL.INI", State(today_, "004"));
  dir_.Write("CONSOLE", "new log");
  // Stored 004 leads to .005, so this file occupies the very name that the rename needs.
  dir_.Write(today_ + ".005", "older archive");
  const auto before = dir_.Snapshot();
  const BinaryOutcome run = RunBinary(dir_.path());
  SkipIfDateChanged();
  EXPECT_EQ(run.exit_status, 58);
  ExpectReport(run.output, "既にファイルが存在します(ERR=58)", "00B9");
  EXPECT_EQ(dir_.Snapshot(), before);
}

TEST_F(RunTest, ReadOnlyStateFileFailsAfterTheRename) {
  dir_.Write("TAMBRIOL.INI", State(today_, "004"));
  dir_.Write("CONSOLE", "log");
  // The file can still be read and the directory still allows the rename, so only the later write
  // of the new state fails.
  ASSERT_EQ(chmod((dir_.path() / "TAMBRIOL.INI").c_str(), 0444), 0);
  const BinaryOutcome run = RunBinary(dir_.path());
  SkipIfDateChanged();
  EXPECT_EQ(run.exit_status, 75);
  ExpectReport(run.output, "パス名が不適切です(ERR=75)", "00D4");
  // The log already has its new name while the state still says 004, which fixes the order: rename
  // first, then write the state.
  EXPECT_THAT(dir_.Snapshot(), ElementsAre(Pair(today_ + ".005", "log"),
                                           Pair("TAMBRIOL.INI", State(today_, "004"))));
}

TEST_F(RunTest, StateFileLongerThanNewContentsHoldsOnlyTheNewBytes) {
  // The first line alone is 43 bytes and the new state only 24, so overwriting without cutting the
  // file would leave an old tail. The unknown lines don't disturb reading: 007 still leads to 008.
  dir_.Write("TAMBRIOL.INI", "; a comment line that makes the file long\r\nDATE=" + today_ +
                                 "\r\nNUM=007\r\nOTHER=kept no more\r\n");
  dir_.Write("CONSOLE", "log");
  EXPECT_EQ(RunBinary(dir_.path()).exit_status, 0);
  SkipIfDateChanged();
  EXPECT_EQ(dir_.Read("TAMBRIOL.INI"), State(today_, "008"));
}

}  // namespace
}  // namespace tambriol::testing
