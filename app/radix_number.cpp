#include "app/radix_number.h"

#include <cstdint>

#include "runtime/error_numbers.h"
#include "runtime/run_end.h"

namespace tambriol::app {
namespace {

// The digit's value in `radix`, or -1 when `c` is not one of its digits.
int DigitValue(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < radix ? value : -1;
}

RadixNumber ScanDigits(std::string_view folded, std::size_t at, int radix) {
  RadixNumber number;
  std::uint64_t value = 0;
  for (; at < folded.size(); ++at) {
    const int digit = DigitValue(folded[at], radix);
    if (digit < 0) break;
    number.has_digits = true;
    // Leading zeros are allowed without limit, so the width is judged by the value.
    if (!number.beyond_32_bits) {
      value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
      number.beyond_32_bits = value > UINT32_MAX;
    }
  }
  number.digits_value = number.beyond_32_bits ? 0 : static_cast<std::uint32_t>(value);
  number.stop = at;
  return number;
}

// Two parts of a character code, each counted from 0; anything malformed raises 2.
struct CodeParts {
  int high = 0;
  int low = 0;
};

int PartValue(std::string_view folded, std::size_t at, int radix) {
  if (at + 2 > folded.size()) runtime::RaiseError(runtime::error::kSyntax);
  const int first = DigitValue(folded[at], radix);
  const int second = DigitValue(folded[at + 1], radix);
  if (first < 0 || second < 0) runtime::RaiseError(runtime::error::kSyntax);
  return first * radix + second;
}

// A JIS code: two bytes, each 21h to 7Eh.
CodeParts JisParts(std::string_view folded, std::size_t at) {
  const int high = PartValue(folded, at, 16);
  const int low = PartValue(folded, at + 2, 16);
  if (high < 0x21 || high > 0x7E || low < 0x21 || low > 0x7E) {
    runtime::RaiseError(runtime::error::kSyntax);
  }
  return {high - 0x21, low - 0x21};
}

// A row and a cell of the JIS table: two decimal numbers, each 01 to 94.
CodeParts RowCellParts(std::string_view folded, std::size_t at) {
  const int row = PartValue(folded, at, 10);
  const int cell = PartValue(folded, at + 2, 10);
  if (row < 1 || row > 94 || cell < 1 || cell > 94) runtime::RaiseError(runtime::error::kSyntax);
  return {row - 1, cell - 1};
}

RadixNumber CharacterCode(CodeParts parts, std::size_t stop) {
  RadixNumber number;
  number.has_digits = true;
  number.digits_value = static_cast<std::uint32_t>(256 + 94 * parts.high + parts.low);
  number.stop = stop;
  return number;
}

}  // namespace

RadixNumber ScanRadix(std::string_view folded) {
  // Nothing is skipped after the "&": the letter must follow it directly.
  const char letter = folded.size() > 1 ? folded[1] : '\0';
  switch (letter) {
    case 'H':
      return ScanDigits(folded, 2, 16);
    case 'O':
      return ScanDigits(folded, 2, 8);
    case 'J':
      return CharacterCode(JisParts(folded, 2), 6);
    case 'K':
      return CharacterCode(RowCellParts(folded, 2), 6);
    default:
      return ScanDigits(folded, 1, 8);
  }
}

double RadixValue(const RadixNumber& number) {
  if (!number.has_digits || number.beyond_32_bits) return 0.0;
  if (number.digits_value <= 0xFFFF) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(number.digits_value));
  }
  return number.digits_value;
}

}  // namespace tambriol::app
