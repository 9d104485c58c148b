#pragma once
// What both fuzzers check about a run on the simulated machine. A broken rule aborts,
// which libFuzzer reports as a crash and saves with the input that broke it.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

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

// The run-time errors named by the failure reports on the console, in order. A run
// ends once, but closing files on the way out may meet a second failure.
inline std::vector<int> ReportedErrors(std::string_view console) {
  constexpr std::string_view kMark = "(ERR=";
  std::vector<int> numbers;
  for (std::size_t at = console.find(kMark); at != std::string_view::npos;
       at = console.find(kMark, at + 1)) {
    int number = 0;
    std::size_t digits = 0;
    std::size_t i = at + kMark.size();
    for (; i < console.size() && console[i] >= '0' && console[i] <= '9'; ++i, ++digits) {
      number = number * 10 + (console[i] - '0');
    }
    Require(digits >= 1 && digits <= 3 && i < console.size() && console[i] == ')',
            "the report ends its text with a known error number");
    numbers.push_back(number);
  }
  Require(!numbers.empty() || console.empty(), "a run without a failure report writes nothing");
  return numbers;
}

// What every run must leave, however it ended: an exit status that tells the first
// reported error (0 for none), at most `reports` reports, and nothing open. Gives that
// error number.
inline int CheckEnd(const platform::SimulatedDos& dos, const testing::RunOutcome& outcome,
                    std::size_t reports = 1) {
  const std::vector<int> reported_errors = ReportedErrors(outcome.console);
  Require(reported_errors.size() <= reports, "no more failure reports than failures can be");
  const int reported = reported_errors.empty() ? 0 : reported_errors.front();
  Require(outcome.exit_code == reported, "the exit status is the first reported error number");
  Require(!outcome.through_dos1_end, "the run ends through function 4Ch");
  Require(files::OpenChannelCount() == 0, "no channel is left open");
  Require(dos.ChannelBlocksInUse() == 0, "no channel block is left allocated");
  Require(dos.OpenHandleCount() == 0, "no MS-DOS handle is left open");
  return reported;
}

// Runs `body` as the program would, answers the key prompt of a failure, and checks
// its end.
inline int RunAndCheck(platform::SimulatedDos& dos, const std::function<void()>& body) {
  dos.KeysDuringWait("k");
  return CheckEnd(dos, testing::RunProgram(dos, body));
}

}  // namespace tambriol::fuzz
