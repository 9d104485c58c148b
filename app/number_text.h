#pragma once
// The seven significant digits of a single-precision value, as NumberText shows them.

#include <string>

namespace tambriol::app {

// The magnitude is 0.digits × 10^point; digits has 1 to 7 digits, no trailing zero.
struct SevenDigits {
  std::string digits;
  int point = 0;
};

// Cuts a nonzero value to seven significant digits from its exact decimal expansion:
// the seventh digit goes up by one when the eighth is 5 or more.
SevenDigits CutToSevenDigits(float value);

}  // namespace tambriol::app
