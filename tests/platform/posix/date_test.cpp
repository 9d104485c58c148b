// The POSIX host's date read at chosen times: past the end of a 32-bit time_t, in the
// local time zone, and clamped at both ends of the range MS-DOS knows.

#include "platform/posix/date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "platform/dos_date.h"
#include "platform/posix/calls.h"
#include "tests/platform/call_table_test_support.h"

namespace tambriol::platform {
namespace {

// Sets TZ for the test and puts the caller's back after it.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ"); old != nullptr) saved_ = old;
    Set(zone);
  }
  ~TimeZone() {
    if (saved_) {
      Set(saved_->c_str());
    } else {
      ::unsetenv("TZ");
      ::tzset();
    }
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  static void Set(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

std::string Format(const DosDate& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

TEST(PosixDateTest, ReadsTheLocalDateAtAnyTime) {
  struct Case {
    const char* zone;
    const char* when;  // for the reader of the test and of its results
    std::time_t time;
    const char* date;
  };
  constexpr std::time_t kLatest = std::numeric_limits<std::time_t>::max();
  constexpr std::time_t kEarliest = std::numeric_limits<std::time_t>::min();
  const Case cases[] = {
      {"UTC", "2038-01-19T03:14:07Z", 2147483647, "2038-01-19"},
      // One second past a 32-bit time_t, then later dates.
      {"UTC", "2038-01-19T03:14:08Z", 2147483648, "2038-01-19"},
      {"UTC", "2040-02-29T12:00:00Z", 2214129600, "2040-02-29"},
      {"UTC", "2099-12-31T23:59:59Z", 4102444799, "2099-12-31"},
      {"UTC", "2100-01-01T00:00:00Z", 4102444800, "2099-12-31"},
      // Past a 32-bit unsigned count too.
      {"UTC", "2106-02-07T06:28:16Z", 4294967296, "2099-12-31"},
      {"UTC", "1969-12-31T23:59:59Z", -1, "1980-01-01"},
      // Beyond the calendar routines' years.
      {"UTC", "the latest time", kLatest, "2099-12-31"},
      {"UTC", "the earliest time", kEarliest, "1980-01-01"},
      // The local date, not the one at Greenwich.
      {"JST-9", "2038-01-19T15:00:00Z", 2147526000, "2038-01-20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + " in " + c.zone);
    const TimeZone zone(c.zone);
    const std::string date = Format(LocalDosDateAt(c.time));
    EXPECT_EQ(date, c.date);
    // In the results file, so that a run on another machine shows what it read.
    ::testing::Test::RecordProperty(std::string(c.when) + " " + c.zone, date);
  }
}

// The host's own date read, its clock set past the end of a 32-bit time_t.
TEST(PosixDateTest, TheHostsDateReadTakesItsClockPast2038) {
  const TimeZone zone("UTC");
  const call_table_test::Override<&PosixCalls::time> clock(posix_calls, [](std::time_t* now) {
    constexpr std::time_t kAfter2038 = 2214129600;  // 2040-02-29T12:00:00Z
    if (now != nullptr) *now = kAfter2038;
    return kAfter2038;
  });
  const std::string date = Format(LocalDosDate());
  EXPECT_EQ(date, "2040-02-29");
  ::testing::Test::RecordProperty("host date read at 2040-02-29T12:00:00Z", date);
}

}  // namespace
}  // namespace tambriol::platform
