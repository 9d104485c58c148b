// Random decimal texts against an independent conversion: the reader must give the
// correctly rounded double of the written digits, and that double rounded to single.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/number_reader.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

constexpr int kCases = 4000;

struct Sample {
  std::string plain;    // the number as strtod reads it
  std::string written;  // the same number as a stored number text may hold it
};

// A random number with 1 to 40 digits, an optional point and an optional exponent,
// and a second, equivalent spelling with blanks, lower case and "D" thrown in.
class SampleMaker {
 public:
  explicit SampleMaker(unsigned seed) : random_(seed) {}

  Sample Make() {
    Sample sample;
    const int sign = Pick(3);
    if (sign == 1) Add(sample, "+", "+");
    if (sign == 2) Add(sample, "-", "-");
    const int before = Pick(20);
    const int after = Pick(20);
    for (int i = 0; i < before; ++i) AddDigit(sample);
    if (after > 0 || before == 0 || Pick(4) == 0) Add(sample, ".", ".");
    for (int i = 0; i < after || (before == 0 && i == 0); ++i) AddDigit(sample);
    if (Pick(3) > 0) {
      Add(sample, "e", Pick(2) == 0 ? "E" : (Pick(2) == 0 ? "d" : "D"));
      const int exponent = Pick(10) < 7 ? Pick(121) - 60 : Pick(701) - 350;
      const std::string digits = std::to_string(std::abs(exponent));
      Add(sample, exponent < 0 ? "-" : "+", exponent < 0 ? "-" : (Pick(2) == 0 ? "+" : ""));
      for (char digit : digits) Add(sample, std::string(1, digit), std::string(1, digit));
    }
    return sample;
  }

 private:
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

  void Add(Sample& sample, const std::string& plain, const std::string& written) {
    sample.plain += plain;
    if (Pick(6) == 0) sample.written += " \t\r\n"[Pick(4)];
    sample.written += written;
  }

  // Runs of zeros and nines make ties and carries likelier than uniform digits do.
  void AddDigit(Sample& sample) {
    const int kind = Pick(4);
    const char digit = kind == 0 ? '0' : (kind == 1 ? '9' : static_cast<char>('0' + Pick(10)));
    Add(sample, std::string(1, digit), std::string(1, digit));
  }

  std::mt19937 random_;
};

struct Expected {
  bool overflow = false;
  double value = 0.0;
  float stored = 0.0F;
};

Expected Oracle(const std::string& plain) {
  Expected expected;
  const double value = std::strtod(plain.c_str(), nullptr);
  expected.value = std::fabs(value) < DBL_MIN ? 0.0 : value;
  const float stored = static_cast<float>(expected.value);
  expected.overflow = std::isinf(value) || std::isinf(stored);
  expected.stored = std::fabs(stored) < FLT_MIN ? 0.0F : stored;
  return expected;
}

TEST(NumberReaderPropertyTest, RandomDecimalTextsReadAsTheirRoundedValue) {
  SampleMaker maker(20240315U);
  std::vector<Sample> overflowing;
  platform::SimulatedDos dos;
  dos.SetConsole(false, false);  // a failure then ends without waiting for a key
  const auto outcome = testing::RunProgram(dos, [&] {
    for (int i = 0; i < kCases; ++i) {
      const Sample sample = maker.Make();
      const Expected expected = Oracle(sample.plain);
      if (expected.overflow) {
        overflowing.push_back(sample);
        continue;
      }
      const double value = ReadNumber(runtime::Text(sample.written));
      ASSERT_EQ(value, expected.value) << "\"" << sample.written << "\" as " << sample.plain;
      ASSERT_EQ(StoredNumber(value), expected.stored)
          << "\"" << sample.written << "\" as " << sample.plain;
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
  // The generator reaches beyond the single range often enough to see 6 many times.
  EXPECT_GT(overflowing.size(), 100U);
  for (const Sample& sample : overflowing) {
    platform::SimulatedDos overflow_dos;
    overflow_dos.SetConsole(false, false);  // a failure then ends without waiting for a key
    const auto ended = testing::RunProgram(
        overflow_dos, [&] { StoredNumber(ReadNumber(runtime::Text(sample.written))); });
    EXPECT_EQ(ended.exit_code, 6) << "\"" << sample.written << "\" as " << sample.plain;
  }
}

}  // namespace
}  // namespace tambriol::app
