// The dates MS-DOS knows, as both stand-ins clamp the system's date into them.

#include "platform/dos_date.h"

#include <gtest/gtest.h>

#include <string>

namespace tambriol::platform {
namespace {

// Passes dates inside, before and after the years 1980 to 2099 to ClampToDosRange and compares
// year, month and day one by one.
TEST(DosDate, ClampsIntoTheRangeMsDosKnows) {
  struct Case {
    int year, month, day;
    DosDate expected;
  };
  // A date outside becomes the nearest end as a whole, not just in its year: 1979-12-31 gives
  // 1980-01-01, and 2100-01-01 gives 2099-12-31.
  const Case cases[] = {
      {2024, 3, 15, {2024, 3, 15}},   {2024, 2, 29, {2024, 2, 29}},  {1980, 1, 1, {1980, 1, 1}},
      {2099, 12, 31, {2099, 12, 31}}, {1979, 12, 31, {1980, 1, 1}},  {1970, 6, 15, {1980, 1, 1}},
      {1901, 12, 13, {1980, 1, 1}},   {2100, 1, 1, {2099, 12, 31}},  {2100, 2, 28, {2099, 12, 31}},
      {2104, 2, 29, {2099, 12, 31}},  {30827, 6, 1, {2099, 12, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    const DosDate date = ClampToDosRange(c.year, c.month, c.day);
    EXPECT_EQ(date.year, c.expected.year);
    EXPECT_EQ(date.month, c.expected.month);
    EXPECT_EQ(date.day, c.expected.day);
  }
}

}  // namespace
}  // namespace tambriol::platform
