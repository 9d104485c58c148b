// The pieces of the number reader that need no running program: the folding of
// the text, the scan of a decimal number and its rounding to double.

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

#include "app/decimal_number.h"
#include "app/number_folding.h"

namespace tambriol::app {
namespace {

using namespace std::string_literals;

TEST(FoldForReadingTest, FoldsTrimsAndCuts) {
  struct Case {
    std::string bytes;
    std::string folded;
  };
  const std::vector<Case> cases = {
      {"  \t\n12", "12"},
      {"\r12", "\r12"},  // a carriage return is no leading blank
      {"abc&h", "ABC&H"},
      {"\x82\x50\x82\x58", "19"},
      {"\x82\x60\x82\x79\x82\x81\x82\x9a", "AZAZ"},
      {"\x81\x40\x81\x40"
       "5",
       "5"},
      {"\x81\x44\x81\x7b\x81\x7c\x81\x95\x81\x93\x81\x49\x81\x94", ".+-&%!#"},
      {"1\x81\x43"
       "2",
       "1\0"
       "2"s},
      {"1\x81\x68"
       "2",
       "1\0"
       "2"s},
      {"1\x82\x4e"
       "2",
       "1\0"
       "2"s},  // just below the full-width digits
      {"7\x82", "7\0"s},
      {"1,2", "1"},
      {",", ""},
      {std::string(300, 'x'), std::string(kReadWindow, 'X')},
      {std::string(10, ' ') + std::string(300, '1'), std::string(kReadWindow, '1')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FoldForReading(c.bytes), c.folded) << "bytes: \"" << c.bytes << "\"";
  }
}

TEST(ScanDecimalTest, RecordsWhatIsWritten) {
  const DecimalNumber number = ScanDecimal("- 12.50 E - 3 %");
  EXPECT_TRUE(number.negative);
  EXPECT_EQ(number.digits, "1250");
  EXPECT_EQ(number.digits_after_point, 2);
  EXPECT_TRUE(number.has_point);
  EXPECT_TRUE(number.has_exponent_letter);
  EXPECT_TRUE(number.has_exponent_digits);
  EXPECT_EQ(number.exponent, -3);
  EXPECT_EQ(number.stop, 14U);  // the "%", blanks before it passed over
}

TEST(ScanDecimalTest, AHugeWrittenExponentIsHeldAtItsLimit) {
  EXPECT_GE(ScanDecimal("1E" + std::string(200, '9')).exponent, kExponentLimit);
  EXPECT_LE(ScanDecimal("1E-" + std::string(200, '9')).exponent, -kExponentLimit);
}

TEST(RoundDecimalTest, RoundsCorrectlyAtTheEdges) {
  struct Case {
    std::string digits;
    long scale;
    double magnitude;
    bool overflow;
  };
  const std::vector<Case> cases = {
      {"1", 0, 1.0, false},
      {"000120", -1, 12.0, false},
      {"000", 400, 0.0, false},
      {"000", 401, 0.0, true},
      {"", 401, 0.0, true},
      // 2^53 + 1 is a tie that goes to the even 2^53; any digit further on breaks it.
      {"9007199254740993", 0, 9007199254740992.0, false},
      {"9007199254740993" + std::string(200, '0') + "1", -201, 9007199254740994.0, false},
      {"17976931348623157", 292, DBL_MAX, false},
      {"17976931348623159", 292, 0.0, true},
      {"1", 309, 0.0, true},
      {"1", kExponentLimit, 0.0, true},
      {"22250738585072014", -324, DBL_MIN, false},
      {"22250738585072011", -324, 0.0, false},  // rounds to a subnormal double
      {"1", -330, 0.0, false},
      {"1", -kExponentLimit, 0.0, false},
      {std::string(255, '9'), -255, 1.0, false},
  };
  for (const auto& c : cases) {
    const RoundedDecimal rounded = RoundDecimal(c.digits, c.scale);
    EXPECT_EQ(rounded.overflow, c.overflow) << c.digits << "e" << c.scale;
    if (!c.overflow) {
      EXPECT_EQ(rounded.magnitude, c.magnitude) << c.digits << "e" << c.scale;
    }
  }
}

}  // namespace
}  // namespace tambriol::app
