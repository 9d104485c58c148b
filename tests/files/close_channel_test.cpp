// Closing one channel, and what the end of a run closes: every channel still open,
// also after a failure, and also when one of those closes fails in turn.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_channels.h"
#include "runtime/error_numbers.h"
#include "runtime/run_end.h"
#include "tests/files/channel_test_support.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::files {
namespace {

namespace error = runtime::error;
using platform::Fault;
using platform::RequestKind;
using platform::SimulatedDos;
using Lines = std::vector<std::string>;

int ReportCount(std::string_view console) {
  int count = 0;
  for (auto at = console.find("(ERR="); at != std::string_view::npos;
       at = console.find("(ERR=", at + 1)) {
    ++count;
  }
  return count;
}

TEST(CloseChannelTest, AFailedCloseOfAReadingChannelFreesIt) {
  SimulatedDos dos;
  dos.SetFile("T.TXT", "AB\r\n");
  dos.InjectAtKind(RequestKind::kClose, 1, Fault::DosError(5));
  EXPECT_EQ(RunForError(dos,
                        [] {
                          OpenChannel(T("T.TXT"), 1, Mode::kReading);
                          CloseChannel(1);
                        }),
            error::kPathAccessError);
  EXPECT_EQ(dos.FileRequests(), (Lines{"open C:\\T.TXT read -> 5", "close 5 -> error 5"}));
  ExpectNothingLeftOpen(dos);
}

TEST(CloseChannelTest, PassesOverNumbersNotOpen) {
  SimulatedDos dos;
  dos.SetFile("T.TXT", "AB\r\n");
  EXPECT_EQ(RunForError(dos,
                        [] {
                          for (const FileNumber number : {1, 0, -1, 256, 1000}) {
                            CloseChannel(number);
                          }
                          OpenChannel(T("T.TXT"), 1, Mode::kWriting);
                          CloseChannel(1);
                          CloseChannel(1);
                        }),
            0);
  EXPECT_EQ(dos.FileRequests(),
            (Lines{"open C:\\T.TXT write -> 5", "write 5 0 -> 0", "close 5 -> ok"}));
  ExpectNothingLeftOpen(dos);
}

// A closed number can be opened again, in the other mode.
TEST(CloseChannelTest, FreesTheNumberForTheNextOpening) {
  SimulatedDos dos;
  dos.SetFile("T.TXT", "old");
  EXPECT_EQ(RunForError(dos,
                        [] {
                          OpenChannel(T("T.TXT"), 1, Mode::kWriting);
                          WriteText(1, T("NEW"));
                          CloseChannel(1);
                          OpenChannel(T("T.TXT"), 1, Mode::kReading);
                          EXPECT_EQ(ReadLine(1).bytes(), "NEW");
                          CloseChannel(1);
                        }),
            0);
  ExpectNothingLeftOpen(dos);
}

TEST(CloseAllTest, AFailureWritesOutTheOpenWritingChannel) {
  SimulatedDos dos;
  dos.SetFile("A.TXT", "old a");
  dos.SetFile("R.TXT", "AB\r\n");
  const int failure = RunForError(dos, [] {
    OpenChannel(T("R.TXT"), 2, Mode::kReading);
    OpenChannel(T("A.TXT"), 1, Mode::kWriting);
    WriteText(1, T("new a"));
    ReadLine(3);
  });
  EXPECT_EQ(failure, error::kBadFileNameOrNumber);
  EXPECT_EQ(dos.File("A.TXT"), "new a");
  EXPECT_EQ(dos.File("R.TXT"), "AB\r\n");
  ExpectNothingLeftOpen(dos);
}

struct CloseAllFaultCase {
  const char* what;
  RequestKind kind;
  int nth;
  Fault fault;
  int error;
};

class CloseAllFaultTest : public ::testing::TestWithParam<CloseAllFaultCase> {};

// Channels 1 and 2 are left open for the end of the run; the first close it makes
// fails. That failure is reported, and the second channel is still written and closed.
TEST_P(CloseAllFaultTest, StillClosesTheOtherChannels) {
  const CloseAllFaultCase& fault_case = GetParam();
  SCOPED_TRACE(fault_case.what);
  SimulatedDos dos;
  dos.SetFile("A.TXT", "old a");
  dos.SetFile("B.TXT", "old b");
  const auto outcome = tambriol::testing::RunProgram(dos, [&] {
    OpenChannel(T("B.TXT"), 2, Mode::kWriting);
    OpenChannel(T("A.TXT"), 1, Mode::kWriting);
    WriteText(1, T("new a"));
    WriteText(2, T("new b"));
    dos.InjectAtKind(fault_case.kind, fault_case.nth, fault_case.fault);
    dos.KeysDuringWait("k");
  });
  EXPECT_TRUE(dos.FaultFired());
  EXPECT_EQ(FirstReportedError(outcome.console), fault_case.error);
  EXPECT_EQ(ReportCount(outcome.console), 1);
  EXPECT_EQ(dos.File("A.TXT"), "old a");
  EXPECT_EQ(dos.File("B.TXT"), "new b");
  ExpectNothingLeftOpen(dos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CloseAllFaultTest,
    ::testing::Values(CloseAllFaultCase{"disk full", RequestKind::kWrite, 2, Fault::ShortWrite(2),
                                        error::kDiskFull},
                      CloseAllFaultCase{"denied write", RequestKind::kWrite, 2, Fault::DosError(5),
                                        error::kPathAccessError},
                      CloseAllFaultCase{"denied close", RequestKind::kClose, 1, Fault::DosError(5),
                                        error::kPathAccessError},
                      CloseAllFaultCase{"critical error at the write", RequestKind::kWrite, 2,
                                        Fault::Critical(platform::critical_code::kNotReady),
                                        error::kDiskNotReady},
                      CloseAllFaultCase{"critical error at the close", RequestKind::kClose, 1,
                                        Fault::Critical(platform::critical_code::kBadMedium),
                                        error::kDiskMediaError}),
    NameFromWhat());

// After a first failure the end of the run meets a second one: both are reported,
// and nothing is left open.
TEST(CloseAllTest, AFailureWhileClosingAfterAFailureIsReportedToo) {
  SimulatedDos dos;
  dos.SetFile("A.TXT", "old a");
  const auto outcome = tambriol::testing::RunProgram(dos, [&] {
    OpenChannel(T("A.TXT"), 1, Mode::kWriting);
    WriteText(1, T("new a"));
    dos.InjectAtKind(RequestKind::kWrite, 2, Fault::ShortWrite(1));
    dos.KeysDuringWait("kk");
    WriteLineEnd(2);
  });
  EXPECT_EQ(FirstReportedError(outcome.console), error::kBadFileNameOrNumber);
  EXPECT_NE(outcome.console.find("(ERR=61)"), std::string::npos);
  EXPECT_EQ(ReportCount(outcome.console), 2);
  EXPECT_EQ(dos.File("A.TXT"), "old a");
  ExpectNothingLeftOpen(dos);
}

// A critical error while reading abandons no channel: the reading channel is not
// under an opening, flush or close, so the end of the run closes it normally.
TEST(AbandonTest, LeavesAReadingChannelToTheEnd) {
  SimulatedDos dos;
  dos.SetFile("R.TXT", "AB\r\n");
  dos.InjectAtKind(RequestKind::kRead, 1, Fault::Critical(platform::critical_code::kNotReady));
  EXPECT_EQ(RunForError(dos,
                        [] {
                          OpenChannel(T("R.TXT"), 1, Mode::kReading);
                          ReadLine(1);
                        }),
            error::kDiskNotReady);
  EXPECT_EQ(dos.FileRequests(),
            (std::vector<std::string>{"open C:\\R.TXT read -> 5", "read 5 512 -> critical 02",
                                      "close 5 -> ok"}));
  ExpectNothingLeftOpen(dos);
}

// Only the channel whose request was under way is let go; another open channel
// is closed, and written out, by the end of the run.
TEST(AbandonTest, LetsGoOfTheFailingChannelOnly) {
  SimulatedDos dos;
  dos.SetFile("A.TXT", "old a");
  dos.SetFile("B.TXT", "old b");
  EXPECT_EQ(RunForError(dos,
                        [&] {
                          OpenChannel(T("B.TXT"), 2, Mode::kWriting);
                          WriteText(2, T("new b"));
                          OpenChannel(T("A.TXT"), 1, Mode::kWriting);
                          WriteText(1, T("new a"));
                          dos.InjectAtKind(RequestKind::kWrite, 2,
                                           Fault::Critical(platform::critical_code::kNotReady));
                          CloseChannel(1);
                        }),
            error::kDiskNotReady);
  EXPECT_EQ(dos.File("A.TXT"), "old a");
  EXPECT_EQ(dos.File("B.TXT"), "new b");
  EXPECT_EQ(dos.FileRequests(),
            (std::vector<std::string>{"open C:\\B.TXT write -> 5", "open C:\\A.TXT write -> 6",
                                      "write 6 0 -> 0", "write 6 5 -> critical 02", "close 6 -> ok",
                                      "write 5 0 -> 0", "write 5 5 -> 5", "close 5 -> ok"}));
  ExpectNothingLeftOpen(dos);
}

}  // namespace
}  // namespace tambriol::files
