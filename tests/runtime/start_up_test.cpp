// Start-up: the version checks, the memory check, what is saved and taken over, and
// the requests a whole run makes around its body.

#include "runtime/start_up.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

using platform::RequestKind;
using platform::SimulatedDos;

// Everything but the console bytes, which the report tests look at.
const std::set<RequestKind> kSettingRequests = {
    RequestKind::kGetVersion,       RequestKind::kGetVector,      RequestKind::kSetVector,
    RequestKind::kGetCursorShown,   RequestKind::kSetCursorShown, RequestKind::kHasDataSpace,
    RequestKind::kGetTextSpaceSize, RequestKind::kGetDeviceInfo,  RequestKind::kGetBreakChecking,
    RequestKind::kSetBreakChecking, RequestKind::kEndProgram,     RequestKind::kEndProgramDos1,
    RequestKind::kWaitKey,          RequestKind::kPause,
};

// Builds expected lines in the record's wording: Vectors("get", {"00", "04"}) gives "get vector
// 00" and "get vector 04", in the order of the numbers.
std::vector<std::string> Vectors(const char* verb, const std::vector<const char*>& numbers) {
  std::vector<std::string> lines;
  for (const char* number : numbers) lines.push_back(std::string(verb) + " vector " + number);
  return lines;
}

// Concatenates the parts in order, so a test can compare a whole run's requests at once; an extra,
// missing or misplaced request then fails the comparison.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The request list must be exactly the version query and the end, which shows that no vector was
// read or set and no key was waited for. Version 1.25 ends through the DOS 1 request and without a
// message; 2.0 and 2.9 end with status 1 after one.
TEST(StartUpTest, VersionsBelow210EndBeforeAnySettingChanges) {
  struct Case {
    std::uint8_t major;
    std::uint8_t minor;
    bool dos1_end;
    std::string console;
  };
  // The minor number counts in hundredths, so 2.9 is {2, 9}, one below the accepted {2, 10}, and
  // not 2.90.
  const Case kCases[] = {
      {1, 25, true, ""},
      {2, 0, false, "\r\n" + testing::ToShiftJis("MS-DOS 2.10 以降が必要です") + "\r\n"},
      {2, 9, false, "\r\n" + testing::ToShiftJis("MS-DOS 2.10 以降が必要です") + "\r\n"},
  };
  for (const Case& c : kCases) {
    // The unary plus turns the std::uint8_t into an int; without it the stream would print a
    // character.
    SCOPED_TRACE(::testing::Message() << +c.major << "." << +c.minor);
    SimulatedDos dos;
    dos.SetVersion(c.major, c.minor);
    dos.KeysDuringWait("x");
    bool body_ran = false;
    const auto outcome = testing::RunProgram(dos, [&] { body_ran = true; });
    EXPECT_FALSE(body_ran);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.through_dos1_end, c.dos1_end);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(dos.Describe(kSettingRequests),
              (std::vector<std::string>{"version", c.dos1_end ? "end dos1" : "end 1"}));
  }
}

// The data space check comes after the vectors and the cursor state were saved but before break
// checking is read. The end therefore puts back vectors and cursor and sends no break request.
TEST(StartUpTest, NoDataSpaceReportsAndPutsBackWhatWasTaken) {
  SimulatedDos dos;
  dos.SetDataSpace(false);
  dos.KeysDuringWait("x");
  bool body_ran = false;
  const auto outcome = testing::RunProgram(dos, [&] { body_ran = true; });
  EXPECT_FALSE(body_ran);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.console, "\r\n" + testing::ToShiftJis("メモリが足りません") + "\r\n");
  // A key was on offer, so zero keys read means that this message ends the run without the key
  // prompt.
  EXPECT_EQ(dos.KeysRead(), 0);
  const std::vector<const char*> console = {"06", "09", "0A", "83", "C0", "C5", "EE", "EF", "F0"};
  // Vectors 00h, 04h and 24h are taken over before the console's vectors are even saved, and they
  // are put back last. The console's are only read here, yet they are set again at the end all the
  // same.
  EXPECT_EQ(dos.Describe(kSettingRequests), Join({{"version"},
                                                  Vectors("get", {"00", "04", "24"}),
                                                  Vectors("set", {"00", "04", "24"}),
                                                  Vectors("get", console),
                                                  {"get cursor", "data space"},
                                                  Vectors("set", console),
                                                  {"set cursor on"},
                                                  Vectors("set", {"00", "04", "24"}),
                                                  {"end 1"}}));
  // The test installed no routine for 24h, so the value put back is null.
  EXPECT_EQ(dos.Vector(0x24), nullptr);
}

TEST(StartUpTest, AWholeRunTakesOverAndPutsBackInOrder) {
  struct Case {
    std::uint8_t major;
    std::uint8_t minor;
    std::vector<const char*> console;  // F0h belongs to the console below DOS 10 only
  };
  const Case kCases[] = {
      {2, 10, {"06", "09", "0A", "83", "C0", "C5", "EE", "EF", "F0"}},
      {6, 20, {"06", "09", "0A", "83", "C0", "C5", "EE", "EF", "F0"}},
      {10, 0, {"06", "09", "0A", "83", "C0", "C5", "EE", "EF"}},
  };
  // The DOS 10 case differs only in F0h, which must be absent from both the reads at the start and
  // the writes at the end.
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << +c.major << "." << +c.minor);
    SimulatedDos dos;
    dos.SetVersion(c.major, c.minor);
    std::size_t requests_before_body = 0;
    // The body notes how many requests came before it. Comparing only the full list would not show
    // on which side of the body a request was made; this count fixes the boundary.
    const auto outcome = testing::RunProgram(
        dos, [&] { requests_before_body = dos.Describe(kSettingRequests).size(); });
    EXPECT_EQ(outcome.exit_code, 0);
    const auto start =
        Join({{"version"},
              Vectors("get", {"00", "04", "24"}),
              Vectors("set", {"00", "04", "24"}),
              Vectors("get", c.console),
              // A good run never asks whether the console is attached.
              {"get cursor", "data space", "text space", "get break", "set break off"}});
    const auto end = Join({Vectors("set", c.console),
                           {"set cursor on", "set break on"},
                           Vectors("set", {"00", "04", "24"}),
                           {"end 0"}});
    EXPECT_EQ(dos.Describe(kSettingRequests), Join({start, end}));
    EXPECT_EQ(requests_before_body, start.size());
  }
}

// The run switches checking off for itself, so an end that switched it on regardless of the saved
// state would pass the other tests and fail this one.
TEST(StartUpTest, BreakCheckingThatWasOffStaysOff) {
  SimulatedDos dos;
  dos.SetBreakCheckingState(false);
  testing::RunProgram(dos);
  EXPECT_FALSE(dos.BreakCheckingState());
}

}  // namespace
}  // namespace tambriol::runtime
