/*
 * Turns folded characters into a double in two stages: the scan records what is written without
 * judging its size, then the value stage joins digits and exponent into one scale and rounds once.
 * The scan never fails; it stops at the first character that does not fit and leaves that position
 * for the caller to look at. Rounding reports overflow as a flag, and only the value stage turns
 * it into a raised error.
 */
#include "app/decimal_number.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "runtime/error_numbers.h"
#include "runtime/run_end.h"

namespace tambriol::app {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSign(char c) { return c == '+' || c == '-'; }
bool IsExponentLetter(char c) { return c == 'E' || c == 'D'; }

// The order counts: the scan compares places with <= and >=, so every place up to kFraction still
// takes digits of the number itself.
enum class Place { kStart, kInteger, kFraction, kExponentStart, kExponentDigits };

void AddExponentDigit(DecimalNumber& number, char digit) {
  // Once the limit is reached further digits are dropped, so a long exponent cannot overflow the
  // long.
  if (number.exponent < kExponentLimit) number.exponent = number.exponent * 10 + (digit - '0');
}

// Decimal exponents of the leading digit beyond which a double certainly overflows
// (10^309 > DBL_MAX) or certainly lies below its normal range (10^-308 < DBL_MIN).
constexpr long kHighestLead = 308;
constexpr long kLowestLead = -308;

}  // namespace

DecimalNumber ScanDecimal(std::string_view folded) {
  DecimalNumber number;
  bool exponent_negative = false;
  Place place = Place::kStart;
  std::size_t at = 0;
  for (; at < folded.size(); ++at) {
    const char c = folded[at];
    if (IsBlank(c)) continue;
    if (place == Place::kStart && IsSign(c)) {
      number.negative = c == '-';
      place = Place::kInteger;
    } else if ((place == Place::kStart || place == Place::kInteger) && c == '.') {
      number.has_point = true;
      place = Place::kFraction;
    } else if (place <= Place::kFraction && IsDigit(c)) {
      number.digits.push_back(c);
      if (place == Place::kFraction) ++number.digits_after_point;
      // After a digit a sign no longer fits: "1-2" stops at the "-" with the value 1.
      if (place == Place::kStart) place = Place::kInteger;
    } else if (place <= Place::kFraction && IsExponentLetter(c) && !number.digits.empty()) {
      // A letter before any digit is not an exponent: the text reads as no number.
      number.has_exponent_letter = true;
      place = Place::kExponentStart;
    } else if (place == Place::kExponentStart && IsSign(c)) {
      exponent_negative = c == '-';
      place = Place::kExponentDigits;
    } else if (place >= Place::kExponentStart && IsDigit(c)) {
      number.has_exponent_digits = true;
      AddExponentDigit(number, c);
      place = Place::kExponentDigits;
    } else {
      break;
    }
  }
  if (exponent_negative) number.exponent = -number.exponent;
  number.stop = at;
  return number;
}

RoundedDecimal RoundDecimal(std::string_view digits, long scale) {
  const auto first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return {0.0, scale > 400};
  const auto last = digits.find_last_not_of('0');
  const std::string_view significant = digits.substr(first, last - first + 1);
  // Trailing zeros move into the scale: "1200" with scale -2 becomes "12" with scale 0, and lead
  // is then 1.
  scale += static_cast<long>(digits.size() - 1 - last);

  const long lead = static_cast<long>(significant.size()) - 1 + scale;
  if (lead > kHighestLead) return {0.0, true};
  if (lead < kLowestLead) return {0.0, false};

  // The digits as an integer and a bounded exponent: from_chars rounds them once.
  std::string written(significant);
  written += 'e';
  written += std::to_string(scale);
  double magnitude = 0.0;
  const auto result = std::from_chars(written.data(), written.data() + written.size(), magnitude);
  // from_chars leaves magnitude unchanged here, so the sign of lead tells too large from too
  // small.
  if (result.ec == std::errc::result_out_of_range) return {0.0, lead > 0};
  if (std::isinf(magnitude)) return {0.0, true};
  if (magnitude < std::numeric_limits<double>::min()) return {0.0, false};
  return {magnitude, false};
}

double DecimalValue(const DecimalNumber& number) {
  // An exponent letter that no digit follows makes the whole number 0.
  if (number.digits.empty() || (number.has_exponent_letter && !number.has_exponent_digits)) {
    return 0.0;
  }
  // The point goes into the scale: "12.5E1" has digits 125 and scale 1 - 1 = 0, which gives 125.
  const RoundedDecimal rounded =
      RoundDecimal(number.digits, number.exponent - number.digits_after_point);
  if (rounded.overflow) runtime::RaiseError(runtime::error::kOverflow);
  // Keeps "-0" and tiny negative numbers from becoming a negative zero.
  if (rounded.magnitude == 0.0) return 0.0;
  return number.negative ? -rounded.magnitude : rounded.magnitude;
}

}  // namespace tambriol::app
