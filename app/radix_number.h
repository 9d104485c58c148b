#pragma once
// The "&" forms of the number reader: hexadecimal, octal and character codes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tambriol::app {

struct RadixNumber {
  bool has_digits = false;
  bool beyond_32_bits = false;
  std::uint32_t digits_value = 0;  // meaningful only within 32 bits
  std::size_t stop = 0;            // the character right after the last digit
};

// Reads the form that begins with the "&" at folded[0]: "&H" hexadecimal, "&O" or
// "&" with any other character octal, "&J" a JIS code and "&K" a row and cell
// (both four digits; a malformed one raises 2).
RadixNumber ScanRadix(std::string_view folded);

// The value without a type mark: no digit or more than 32 bits 0, up to 16 bits
// signed, 17 to 32 bits unsigned.
double RadixValue(const RadixNumber& number);

}  // namespace tambriol::app
