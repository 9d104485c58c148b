#pragma once
// The decimal form of the number reader: what is written, and its double value.

#include <cstddef>
#include <string>
#include <string_view>

namespace tambriol::app {

// A written exponent is held within this magnitude; with at most 255 digits in a
// number, any exponent this large already lies far beyond the double range.
inline constexpr long kExponentLimit = 100000;

struct DecimalNumber {
  bool negative = false;
  std::string digits;  // every digit before the exponent, the point left out
  int digits_after_point = 0;
  bool has_point = false;
  bool has_exponent_letter = false;
  bool has_exponent_digits = false;
  long exponent = 0;     // as written, with its sign
  std::size_t stop = 0;  // the character that ended the number; blanks before it passed over
};

// Reads an optional sign, digits with at most one point and an optional exponent
// ("E" or "D") from folded characters, passing over blanks anywhere in them.
DecimalNumber ScanDecimal(std::string_view folded);

struct RoundedDecimal {
  double magnitude = 0.0;
  bool overflow = false;
};

// digits × 10^scale, rounded once to the nearest double. Below the normal double
// range the magnitude is 0. A value of zero digits only overflows when scale is
// above 400, so that a written "0E401" is refused like any huge number.
RoundedDecimal RoundDecimal(std::string_view digits, long scale);

// The value of a scanned number; raises 6 beyond the double range.
double DecimalValue(const DecimalNumber& number);

}  // namespace tambriol::app
