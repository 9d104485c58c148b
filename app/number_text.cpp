#include "app/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace tambriol::app {
namespace {

// A single's exact decimal expansion has at most 112 significant digits (the
// smallest ones, m × 2^-149), so this many digits after the first are exact.
constexpr int kExactPrecision = 120;
constexpr int kShownDigits = 7;

std::string FixedNotation(const SevenDigits& cut) {
  const int n = static_cast<int>(cut.digits.size());
  const int p = cut.point;
  if (p >= n) return cut.digits + std::string(static_cast<std::size_t>(p - n), '0');
  if (p > 0) {
    return cut.digits.substr(0, static_cast<std::size_t>(p)) + "." +
           cut.digits.substr(static_cast<std::size_t>(p));
  }
  return "." + std::string(static_cast<std::size_t>(-p), '0') + cut.digits;
}

std::string ExponentNotation(const SevenDigits& cut) {
  std::string text(1, cut.digits.front());
  if (cut.digits.size() > 1) text += "." + cut.digits.substr(1);
  const int exponent = cut.point - 1;
  text += exponent >= 0 ? "E+" : "E-";
  const std::string magnitude = std::to_string(std::abs(exponent));
  if (magnitude.size() < 2) text += '0';
  return text + magnitude;
}

// A whole value below 10^7 is its own seven-digit cut: its digits, fixed notation. The
// common case (a sequence number) is written straight, without the exact expansion.
bool IsSmallWhole(float magnitude) {
  return magnitude < 1.0E7F &&
         magnitude == static_cast<float>(static_cast<std::int32_t>(magnitude));
}

}  // namespace

SevenDigits CutToSevenDigits(float value) {
  char expansion[kExactPrecision + 16];
  const auto written =
      std::to_chars(expansion, expansion + sizeof expansion, std::fabs(static_cast<double>(value)),
                    std::chars_format::scientific, kExactPrecision);
  // "d.ddd…e±xx": the first digit, then the ones after the point, then the exponent.
  std::string digits(1, expansion[0]);
  digits.append(expansion + 2, static_cast<std::size_t>(kShownDigits));
  const char* exponent_start = expansion + 2 + kExactPrecision + 1;
  int exponent = 0;
  std::from_chars(exponent_start + (*exponent_start == '+' ? 1 : 0), written.ptr, exponent);

  SevenDigits cut{digits.substr(0, kShownDigits), exponent + 1};
  if (digits[kShownDigits] >= '5') {
    int at = kShownDigits - 1;
    while (at >= 0 && cut.digits[static_cast<std::size_t>(at)] == '9') {
      cut.digits[static_cast<std::size_t>(at)] = '0';
      --at;
    }
    if (at >= 0) {
      ++cut.digits[static_cast<std::size_t>(at)];
    } else {
      // 9999999 raised to 10000000: one digit more before the point.
      cut.digits.insert(cut.digits.begin(), '1');
      ++cut.point;
    }
  }
  cut.digits.erase(cut.digits.find_last_not_of('0') + 1);
  return cut;
}

runtime::Text NumberText(float value) {
  if (value == 0.0F) return runtime::Text(" 0");
  std::string text(1, value < 0.0F ? '-' : ' ');
  if (const float magnitude = std::fabs(value); IsSmallWhole(magnitude)) {
    return runtime::Text(text + std::to_string(static_cast<std::int32_t>(magnitude)));
  }
  const SevenDigits cut = CutToSevenDigits(value);
  const int n = static_cast<int>(cut.digits.size());
  const bool fixed = cut.point <= kShownDigits && n - cut.point <= kShownDigits;
  text += fixed ? FixedNotation(cut) : ExponentNotation(cut);
  return runtime::Text(text);
}

}  // namespace tambriol::app
