#pragma once
// A single-precision value as text: seven significant digits, fixed or exponent notation.

#include <string>

#include "runtime/text.h"

namespace tambriol::app {

// The magnitude is 0.digits × 10^point; digits has 1 to 7 digits, no trailing zero.
struct SevenDigits {
  std::string digits;
  int point = 0;
};

// Cuts a nonzero value to seven significant digits from its exact decimal expansion:
// the seventh digit goes up by one when the eighth is 5 or more.
SevenDigits CutToSevenDigits(float value);

// A blank or "-", then seven significant digits in fixed or exponent notation.
runtime::Text NumberText(float value);

}  // namespace tambriol::app
