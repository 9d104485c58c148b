// The date stamp from the system date of the simulated machine.

#include "app/date_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

TEST(DateStampTest, TwoDigitsOfYearMonthAndDay) {
  struct Case {
    platform::DosDate date;
    std::string stamp;
  };
  const std::vector<Case> cases = {
      {{2024, 3, 15}, "24-03-15"}, {{2000, 1, 1}, "00-01-01"},   {{1999, 12, 31}, "99-12-31"},
      {{1980, 1, 1}, "80-01-01"},  {{2099, 12, 31}, "99-12-31"}, {{2009, 10, 5}, "09-10-05"},
  };
  for (const auto& c : cases) {
    platform::SimulatedDos dos;
    dos.SetDate(c.date);
    std::string stamp;
    const auto outcome = testing::RunProgram(dos, [&] { stamp = MakeDateStamp().bytes(); });
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(stamp, c.stamp) << c.date.year << "-" << int{c.date.month} << "-" << int{c.date.day};
  }
}

}  // namespace
}  // namespace tambriol::app
