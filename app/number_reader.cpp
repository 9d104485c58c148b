#include "app/number_reader.h"

#include <string>

#include "app/decimal_number.h"
#include "app/number_folding.h"
#include "app/radix_number.h"
#include "runtime/error_numbers.h"
#include "runtime/real_number.h"
#include "runtime/run_end.h"

namespace tambriol::app {
namespace {

// The character at which reading stopped, or none when the text ran out first.
char MarkAt(std::string_view folded, std::size_t stop) {
  return stop < folded.size() ? folded[stop] : kUnreadable;
}

[[noreturn]] void RefuseMark() { runtime::RaiseError(runtime::error::kTypeMismatch); }

// "!" and "#" change nothing; "%" and "&" only pass for a whole number that fits.
double ApplyDecimalMark(const DecimalNumber& number, double value, char mark) {
  const bool whole = !number.has_point && !number.has_exponent_letter;
  if (mark == '%' && !(whole && value >= -32768.0 && value <= 32767.0)) RefuseMark();
  if (mark == '&' && !(whole && value >= -2147483648.0 && value <= 2147483647.0)) RefuseMark();
  return value;
}

double ApplyRadixMark(const RadixNumber& number, double value, char mark) {
  const bool fits_16 = number.has_digits && !number.beyond_32_bits && number.digits_value <= 0xFFFF;
  const bool fits_31 =
      number.has_digits && !number.beyond_32_bits && number.digits_value < 0x80000000U;
  if (mark == '%' && !fits_16) RefuseMark();
  if (mark == '&') {
    if (!fits_31) RefuseMark();
    return number.digits_value;  // unsigned, so &HFFFF& is 65535
  }
  return value;
}

}  // namespace

double ReadNumber(const runtime::Text& text) {
  const std::string folded = FoldForReading(text.bytes());
  if (!folded.empty() && folded.front() == '&') {
    const RadixNumber number = ScanRadix(folded);
    return ApplyRadixMark(number, RadixValue(number), MarkAt(folded, number.stop));
  }
  const DecimalNumber number = ScanDecimal(folded);
  // The value comes first: a number beyond the range raises 6 whatever its mark.
  const double value = DecimalValue(number);
  return ApplyDecimalMark(number, value, MarkAt(folded, number.stop));
}

float StoredNumber(double value) { return runtime::RoundToSingle(value); }

}  // namespace tambriol::app
