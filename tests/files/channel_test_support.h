#pragma once
// Shared by the channel tests: runs program code on the simulated MS-DOS and tells
// which run-time error, if any, the failure report showed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "files/file_channels.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::files {

// The number in the first "(ERR=n)" of the console: the failure that ended the run.
// 0 when the run ended without a report.
inline int FirstReportedError(std::string_view console) {
  constexpr std::string_view kMark = "(ERR=";
  const auto at = console.find(kMark);
  if (at == std::string_view::npos) return 0;
  const std::string digits(console.substr(at + kMark.size(), 3));
  return digits.starts_with("??") ? 255 : std::atoi(digits.c_str());
}

// Runs `body` as a whole program and gives the error its report showed first.
inline int RunForError(platform::SimulatedDos& dos, const std::function<void()>& body) {
  // A failing run waits for a key at the console, once for each report.
  dos.KeysDuringWait("kkkk");
  return FirstReportedError(tambriol::testing::RunProgram(dos, body).console);
}

// However a run ended, it leaves no channel, no channel block and no handle.
inline void ExpectNothingLeftOpen(const platform::SimulatedDos& dos) {
  EXPECT_EQ(OpenChannelCount(), 0);
  EXPECT_EQ(dos.ChannelBlocksInUse(), 0);
  EXPECT_EQ(dos.OpenHandleCount(), 0);
}

// A test name made of a table row's `what`: its words run together, capitalised.
struct NameFromWhat {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    std::string name;
    bool word_start = true;
    for (const char c : std::string_view(row.param.what)) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum) {
        word_start = true;
        continue;
      }
      name += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      word_start = false;
    }
    return name;
  }
};

inline runtime::Text T(std::string_view bytes) { return runtime::Text(bytes); }

}  // namespace tambriol::files
