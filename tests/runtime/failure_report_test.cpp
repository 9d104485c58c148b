// The failure report, byte for byte, as standard output gets it.

#include "runtime/failure_report.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "runtime/call_site.h"
#include "runtime/run_end.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

using platform::RequestKind;
using platform::SimulatedDos;

struct ReportCase {
  FailureCode code;
  std::uint16_t segment;
  std::uint16_t offset;
  const char* text;
  const char* address;
};

constexpr ReportCase kReportCases[] = {
    {53, 0x1A2F, 0x0B05, "ファイルが見つかりません(ERR=53)", "1A2F:0B05"},
    {0x1039, 0x0A3F, 0x00B5, "I/O デバイス に異常があります(ERR=57)", "0A3F:00B5"},
    {0x1034, 0xFFFF, 0xABCD, "ファイル名･ファイル番号が不適切です(ERR=52)", "FFFF:ABCD"},
    // No text of their own: the text of 255, whose suffix does not name the number.
    {200, 0x0000, 0x000F, "未定義のエラーが発生しました(ERR=\?\?)", "0000:000F"},
    {0x1003, 0x00C0, 0xE000, "未定義のエラーが発生しました(ERR=\?\?)", "00C0:E000"},
};

TEST(FailureReportTest, ShowsTextModuleAndCodeAddressByteForByte) {
  for (const ReportCase& c : kReportCases) {
    SCOPED_TRACE(c.address);
    SimulatedDos dos;
    dos.SetConsole(true, false);  // output redirected: the report alone
    dos.SetLoadSegment(c.segment);
    // Raising inside Call makes c.offset the reported offset; the segment comes from
    // SetLoadSegment, set before the run.
    const auto outcome =
        testing::RunProgram(dos, [&] { Call(c.offset, [&] { RaiseError(c.code); }); });
    EXPECT_EQ(outcome.console, testing::Report(c.text, c.address));
  }
}

TEST(FailureReportTest, WritesOneConsoleRequestPerByte) {
  SimulatedDos dos;
  dos.SetConsole(false, false);
  const auto outcome = testing::RunProgram(dos, [] { RaiseError(error::kFileNotFound); });
  std::string rebuilt;
  std::size_t console_requests = 0;
  for (const platform::Request& request : dos.Requests()) {
    if (request.kind != RequestKind::kConsoleOutput) continue;
    rebuilt += request.bytes;
    // Adding sizes rather than entries counts the requests themselves. A single request carrying
    // several bytes would leave this total below the number of bytes.
    console_requests += request.size;  // the record keeps a run of them as one entry
  }
  EXPECT_EQ(rebuilt, outcome.console);
  EXPECT_EQ(console_requests, rebuilt.size());
  // Without output both comparisons above would hold with nothing on either side.
  EXPECT_FALSE(rebuilt.empty());
}

// Both calls have returned when the error is raised, so their offsets differ to show that the
// later one, 0B05, is kept.
TEST(FailureReportTest, AFaultBetweenCallsNamesThePlaceAfterTheLastCall) {
  SimulatedDos dos;
  dos.SetConsole(false, false);
  const auto outcome = testing::RunProgram(dos, [] {
    Call(0x0040, [] {});
    Call(0x0B05, [] {});
    RaiseError(error::kOverflow);
  });
  EXPECT_EQ(outcome.console,
            testing::Report("計算結果がオーバーフローしました(ERR=6)", "1A2F:0B05"));
}

}  // namespace
}  // namespace tambriol::runtime
