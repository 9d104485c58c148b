// Rounding to single precision and single-precision addition: ties, the top of the
// range and the bottom of the normal range.

#include "runtime/real_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

// Half a unit in the last place of FLT_MAX: from there on a value rounds past it.
const double kHalfUlpAboveMax = std::ldexp(1.0, 103);

TEST(RoundToSingleTest, NearestValueTiesToEven) {
  struct Case {
    double value;
    float expected;
  };
  const std::vector<Case> cases = {
      {1.0 + std::ldexp(1.0, -24), 1.0F},                              // tie, 1 is even
      {1.0 + 3 * std::ldexp(1.0, -24), 1.0F + std::ldexp(1.0F, -22)},  // tie, up to even
      {1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -40), 1.0F + std::ldexp(1.0F, -23)},
      {-(1.0 + std::ldexp(1.0, -24)), -1.0F},
      {16777217.0, 16777216.0F},
      {16777219.0, 16777220.0F},
      {0.1, 0.1F},
      {FLT_MAX + kHalfUlpAboveMax - std::ldexp(1.0, 80), FLT_MAX},
      {-FLT_MAX, -FLT_MAX},
      {FLT_MIN, FLT_MIN},
      // Just below 2^-126 but within half a subnormal step: it rounds to 2^-126.
      {FLT_MIN - std::ldexp(1.0, -151), FLT_MIN},
      {FLT_MIN - std::ldexp(1.0, -149), 0.0F},
      {std::ldexp(1.0, -149), 0.0F},
      {-std::ldexp(1.0, -130), 0.0F},
      {1e-300, 0.0F},
      {0.0, 0.0F},
  };
  platform::SimulatedDos dos;
  dos.SetConsole(false, false);  // a failure then ends without waiting for a key
  const auto outcome = ::tambriol::testing::RunProgram(dos, [&] {
    for (const auto& c : cases) {
      EXPECT_EQ(RoundToSingle(c.value), c.expected) << std::hexfloat << c.value;
    }
  });
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST(RoundToSingleTest, BeyondTheLargestSingleRaisesOverflow) {
  for (const double value :
       {FLT_MAX + kHalfUlpAboveMax, -(FLT_MAX + kHalfUlpAboveMax), 1e39, DBL_MAX}) {
    platform::SimulatedDos dos;
    dos.SetConsole(false, false);  // a failure then ends without waiting for a key
    float result = NAN;
    const auto outcome =
        ::tambriol::testing::RunProgram(dos, [&] { result = RoundToSingle(value); });
    EXPECT_EQ(outcome.exit_code, 6) << value;
    EXPECT_TRUE(std::isnan(result)) << value;
  }
}

TEST(AddSingleTest, AddsInSinglePrecision) {
  struct Case {
    float a;
    float b;
    float sum;
  };
  const std::vector<Case> cases = {
      {16777216.0F, 1.0F, 16777216.0F},
      {16777218.0F, 1.0F, 16777220.0F},
      {4.0F, 1.0F, 5.0F},
      {-1.0F, 1.0F, 0.0F},
      {9.5F, 1.0F, 10.5F},
      {FLT_MAX, 1.0F, FLT_MAX},
      // The exact sum is subnormal: it becomes 0.
      {1.5F * FLT_MIN, -FLT_MIN, 0.0F},
  };
  platform::SimulatedDos dos;
  dos.SetConsole(false, false);  // a failure then ends without waiting for a key
  const auto outcome = ::tambriol::testing::RunProgram(dos, [&] {
    for (const auto& c : cases) EXPECT_EQ(AddSingle(c.a, c.b), c.sum) << c.a << " + " << c.b;
  });
  EXPECT_EQ(outcome.exit_code, 0);
}

TEST(AddSingleTest, ASumBeyondTheRangeRaisesOverflow) {
  platform::SimulatedDos dos;
  dos.SetConsole(false, false);  // a failure then ends without waiting for a key
  const auto outcome = ::tambriol::testing::RunProgram(dos, [] { AddSingle(FLT_MAX, FLT_MAX); });
  EXPECT_EQ(outcome.exit_code, 6);
}

}  // namespace
}  // namespace tambriol::runtime
