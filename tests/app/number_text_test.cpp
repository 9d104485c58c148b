// The decimal text of single-precision values: worked examples, the rounding of the
// seventh digit, the choice of notation, and random values read back.

#include "app/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/number_reader.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

struct TextCase {
  float value;
  std::string text;
};

void ExpectTexts(const std::vector<TextCase>& cases) {
  platform::SimulatedDos dos;
  const auto outcome = testing::RunProgram(dos, [&] {
    for (const auto& c : cases) {
      EXPECT_EQ(NumberText(c.value).bytes(), c.text) << "value " << c.value;
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST(NumberTextTest, WorkedExamples) {
  ExpectTexts({
      {0.0F, " 0"},
      {1.0F, " 1"},
      {1000.0F, " 1000"},
      {9999999.0F, " 9999999"},
      {10000000.0F, " 1E+07"},
      {16777216.0F, " 1.677722E+07"},
      {123456789.0F, " 1.234568E+08"},
      {1234.5678F, " 1234.568"},
      {2.5F, " 2.5"},
      {0.5F, " .5"},
      {1.0F / 3.0F, " .3333333"},
      {2.0F / 3.0F, " .6666667"},
      {0.0000001F, " .0000001"},
      {0.00001234F, " 1.234E-05"},
      {0.00000001F, " 1E-08"},
      {-4.0F, "-4"},
      {-0.5F, "-.5"},
  });
}

TEST(NumberTextTest, SeventhDigitRoundingAndCarry) {
  ExpectTexts({
      {-0.0F, " 0"},
      // Exactly halfway: the seventh digit goes up whether it is odd or even.
      {1234567.5F, " 1234568"},
      {1234568.5F, " 1234569"},
      // 0.00001234 is stored as 1.2339999557…E-05: its eighth digit is a 5.
      {0.00001234F, " 1.234E-05"},
      // 99999997952: seven nines and a carry into one more digit.
      {99999997952.0F, " 1E+11"},
      {0.1F, " .1"},
      {0.99999994F, " .9999999"},
      {FLT_MAX, " 3.402823E+38"},
      {-FLT_MIN, "-1.175494E-38"},
      {std::ldexp(1.0F, -149), " 1.401298E-45"},
  });
}

TEST(NumberTextTest, NotationFollowsTheDigitsNeededAroundThePoint) {
  ExpectTexts({
      {1234567.0F, " 1234567"},  // seven digits before the point
      {12345678.0F, " 1.234568E+07"},
      {0.1234567F, " .1234567"},  // seven after it
      {0.01234567F, " 1.234567E-02"},
      {0.001F, " .001"},
      {100.25F, " 100.25"},
      {123.4567F, " 123.4567"},
      {1e20F, " 1E+20"},
      {-1.5e-20F, "-1.5E-20"},
      {1e-5F, " .00001"},
  });
}

TEST(CutToSevenDigitsTest, GivesDigitsAndPointPosition) {
  struct Case {
    float value;
    std::string digits;
    int point;
  };
  const std::vector<Case> cases = {
      {1.0F, "1", 1},   {1000.0F, "1", 4},          {0.5F, "5", 0},
      {-2.5F, "25", 1}, {9999999.0F, "9999999", 7}, {1e-8F, "1", -7},
  };
  for (const auto& c : cases) {
    const SevenDigits cut = CutToSevenDigits(c.value);
    EXPECT_EQ(cut.digits, c.digits) << c.value;
    EXPECT_EQ(cut.point, c.point) << c.value;
  }
}

// Whole values are written from their digits, the rest from the exact expansion: the two
// must meet at the edges (10^7 and beyond takes the expansion) and agree in between.
TEST(NumberTextTest, WholeValuesAreTheirDigits) {
  platform::SimulatedDos dos;
  const auto outcome = testing::RunProgram(dos, [&] {
    std::vector<float> wholes;
    for (int n = 1; n <= 100000; ++n) wholes.push_back(static_cast<float>(n));
    for (int n = 100000; n < 10000000; n += 997) wholes.push_back(static_cast<float>(n));
    wholes.push_back(9999999.0F);
    for (const float whole : wholes) {
      for (const float value : {whole, -whole}) {
        char oracle[32];
        std::snprintf(oracle, sizeof oracle, "%c%.0f", value < 0.0F ? '-' : ' ',
                      std::fabs(static_cast<double>(value)));
        ASSERT_EQ(NumberText(value).bytes(), oracle);
      }
    }
    EXPECT_EQ(NumberText(10000000.0F).bytes(), " 1E+07");
    EXPECT_EQ(NumberText(-10000000.0F).bytes(), "-1E+07");
    EXPECT_EQ(NumberText(8388607.5F).bytes(), " 8388608");  // not whole: the cut rounds it
  });
  EXPECT_EQ(outcome.exit_code, 0);
}

// --- Random values --------------------------------------------------------------

float FromBits(std::uint32_t bits) {
  float value = 0.0F;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The exact decimal expansion of a single, from printf, as "d.ddd…e±xx".
std::string ExactExpansion(float value) {
  char text[200];
  std::snprintf(text, sizeof text, "%.120e", static_cast<double>(std::fabs(value)));
  return text;
}

// Whether the digits after the seventh are exactly 5 followed by zeros.
bool IsTie(const std::string& expansion) {
  const std::size_t eighth = 2 + 6;
  const std::size_t exponent = expansion.find('e');
  return expansion[eighth] == '5' && expansion.find_first_not_of('0', eighth + 1) == exponent;
}

// The value rounded to seven significant digits by printf, where a tie goes away
// from zero; as a text "d.ddddddE±xx".
std::string SevenDigitOracle(float value) {
  double magnitude = std::fabs(static_cast<double>(value));
  if (IsTie(ExactExpansion(value))) magnitude = std::nextafter(magnitude, INFINITY);
  char text[64];
  std::snprintf(text, sizeof text, "%.6e", magnitude);
  return text;
}

// The digits of a decimal text, without sign, point, exponent or zeros at either end.
std::string SignificantDigits(std::string_view text) {
  std::string digits;
  for (char c : text.substr(0, text.find_first_of("Ee"))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  return digits;
}

float FlushedToSingle(double value) {
  const float single = static_cast<float>(value);
  return std::fabs(single) < FLT_MIN ? 0.0F : single;
}

TEST(NumberTextPropertyTest, RandomSinglesReadBackAsTheirSevenDigitValue) {
  std::mt19937 random(19991231U);
  std::uniform_int_distribution<std::uint32_t> bits;
  platform::SimulatedDos dos;
  int ties = 0;
  const auto outcome = testing::RunProgram(dos, [&] {
    for (int i = 0; i < 4000; ++i) {
      // Every exponent and both signs, and now and then a value exactly halfway
      // between two seven-digit neighbours (12345675, 1234567.5).
      float value = FromBits(bits(random));
      if (i % 8 == 0) value = static_cast<float>(bits(random) % 677721 + 1000000) * 10.0F + 5.0F;
      if (i % 8 == 1) value = static_cast<float>(bits(random) % 7340031 + 1048576) + 0.5F;
      if (!std::isfinite(value)) continue;
      const std::string text(NumberText(value).bytes());
      ASSERT_EQ(text[0], value < 0.0F ? '-' : ' ') << text;
      ASSERT_LE(text.size(), 13U) << text;
      if (value == 0.0F) continue;

      const std::string oracle = SevenDigitOracle(value);
      ties += IsTie(ExactExpansion(value)) ? 1 : 0;
      ASSERT_EQ(SignificantDigits(text), SignificantDigits(oracle))
          << "value " << ExactExpansion(value) << " text \"" << text << "\"";
      const double seven = std::strtod(oracle.c_str(), nullptr);
      const float expected = FlushedToSingle(value < 0.0F ? -seven : seven);
      ASSERT_EQ(StoredNumber(ReadNumber(runtime::Text(text))), expected)
          << "value " << ExactExpansion(value) << " text \"" << text << "\"";
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_GT(ties, 500);
}

}  // namespace
}  // namespace tambriol::app
