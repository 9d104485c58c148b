#pragma once
// What both fuzzers check about a run on the simulated machine. A broken rule aborts,
// which libFuzzer reports as a crash and saves with the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "files/file_channels.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::fuzz {

[[noreturn]] inline void Broken(std::string_view rule) {
  std::fprintf(stderr, "\nbroken rule: %.*s\n", static_cast<int>(rule.size()), rule.data());
  std::abort();
}

inline void Require(bool holds, std::string_view rule) {
  if (!holds) Broken(rule);
}

// The run-time error named by the failure report on the console, 0 when the run ended
// without one. A run ends once, so there is never a second report.
inline int ReportedError(std::string_view console) {
  constexpr std::string_view kMark = "(ERR=";
  const std::size_t at = console.find(kMark);
  if (at == std::string_view::npos) {
    Require(console.empty(), "a run without a failure report writes nothing");
    return 0;
  }
  Require(console.find(kMark, at + 1) == std::string_view::npos, "one failure report per run");
  int number = 0;
  std::size_t digits = 0;
  std::size_t i = at + kMark.size();
  for (; i < console.size() && console[i] >= '0' && console[i] <= '9'; ++i, ++digits) {
    number = number * 10 + (console[i] - '0');
  }
  Require(digits >= 1 && digits <= 3 && i < console.size() && console[i] == ')',
          "the report ends its text with a known error number");
  return number;
}

// Runs `body` as the program would, answers the key prompt of a failure, and checks
// what every run must leave: an exit status that tells the reported error (0 for
// none), and nothing open. Gives that error number.
inline int RunAndCheck(platform::SimulatedDos& dos, const std::function<void()>& body) {
  dos.KeysDuringWait("k");
  const testing::RunOutcome outcome = testing::RunProgram(dos, body);
  const int reported = ReportedError(outcome.console);
  Require(outcome.exit_code == reported, "the exit status is the reported error number");
  Require(!outcome.through_dos1_end, "the run ends through function 4Ch");
  Require(files::OpenChannelCount() == 0, "no channel is left open");
  Require(dos.ChannelBlocksInUse() == 0, "no channel block is left allocated");
  Require(dos.OpenHandleCount() == 0, "no MS-DOS handle is left open");
  return reported;
}

}  // namespace tambriol::fuzz
