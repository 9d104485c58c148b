// Any bytes as the stored number text: the reader ends the run only with the errors
// of a faulty number, and what it gives can always be stored in single precision.

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/number_reader.h"
#include "fuzz/run_checks.h"
#include "runtime/error_numbers.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::fuzz {
namespace {

namespace error = runtime::error;

// Shift-JIS full-width forms that read like their ASCII characters.
constexpr std::string_view kFullWidthAmpersand = "\x81\x95";
constexpr std::string_view kFullWidthPercent = "\x81\x93";

bool Holds(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool HoldsAmpersand(std::string_view text) {
  return Holds(text, "&") || Holds(text, kFullWidthAmpersand);
}

bool HoldsTypeMark(std::string_view text) {
  return HoldsAmpersand(text) || Holds(text, "%") || Holds(text, kFullWidthPercent);
}

std::string_view SkipLeadingBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Two forms told again from the rules, where the value is plain to see: a sign and up
// to 15 decimal digits (exact in double precision), and "&H" with up to four
// hexadecimal digits (a signed 16-bit value). Nothing may follow them.
std::optional<double> PlainValue(std::string_view text) {
  std::string_view rest = SkipLeadingBlanks(text);
  if (rest.starts_with("&H") || rest.starts_with("&h")) {
    rest.remove_prefix(2);
    if (rest.empty() || rest.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : rest) {
      unsigned digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned>(c - '0');
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned>(c - 'A' + 10);
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    return value >= 0x8000 ? static_cast<double>(value) - 65536.0 : static_cast<double>(value);
  }
  double sign = 1.0;
  if (rest.starts_with("+") || rest.starts_with("-")) {
    if (rest.front() == '-') sign = -1.0;
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.size() > 15) return std::nullopt;
  double value = 0.0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10.0 + (c - '0');
  }
  return sign * value;
}

void CheckStored(double read, float stored) {
  Require(std::isfinite(stored), "a stored number is finite");
  Require(stored == 0.0F || std::fpclassify(stored) == FP_NORMAL,
          "a stored number is never subnormal");
  Require(stored == 0.0F || (std::fabs(stored) >= FLT_MIN && std::fabs(stored) <= FLT_MAX),
          "a stored number is 0 or between 2^-126 and the largest single");
  // Rounding to nearest, ties to even, is what a conversion to float does; only the
  // flush below 2^-126 differs from it.
  const float nearest = static_cast<float>(read);
  Require(!std::isinf(nearest), "a value that rounds beyond single precision fails with 6");
  if (std::fpclassify(nearest) == FP_NORMAL && std::fabs(read) >= FLT_MIN) {
    Require(stored == nearest, "the stored number is the nearest single-precision value");
  } else if (std::fabs(nearest) < FLT_MIN) {
    Require(stored == 0.0F, "a value that does not round to at least 2^-126 becomes 0");
  } else {
    // Just below 2^-126, where rounding to 24 bits may or may not reach it.
    Require(stored == 0.0F || std::fabs(stored) == FLT_MIN,
            "a value just below 2^-126 becomes 0 or 2^-126");
  }
}

void Check(std::string_view bytes) {
  platform::SimulatedDos dos;
  std::optional<double> read;
  std::optional<float> stored;
  const int failure = RunAndCheck(dos, [&] {
    const runtime::Text text(bytes);
    read = app::ReadNumber(text);
    stored = app::StoredNumber(*read);
  });

  if (read) Require(!std::isnan(*read), "the number reader never gives NaN");
  if (read) Require(std::isfinite(*read), "a value beyond double precision fails with 6");
  switch (failure) {
    case 0: {
      Require(read && stored, "a run without a report read and stored the number");
      CheckStored(*read, *stored);
      const std::optional<double> plain = PlainValue(bytes);
      if (plain) Require(*read == *plain, "a plain number reads as its value");
      break;
    }
    case error::kOverflow:
      Require(!read || std::isinf(static_cast<float>(*read)),
              "6 after reading only for a value beyond single precision");
      break;
    case error::kSyntax:
      Require(!read && HoldsAmpersand(bytes), "2 only for a malformed &J or &K form");
      break;
    case error::kTypeMismatch:
      Require(!read && HoldsTypeMark(bytes), "13 only for a % or & type mark");
      break;
    default:
      Broken("reading a number ends only with 0, 2, 6 or 13");
  }
}

}  // namespace
}  // namespace tambriol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A stored number text comes from a line, so it is always a text value; longer
  // inputs could only fail with 5 when the text is made.
  if (size > tambriol::runtime::Text::kMaxLength) return -1;
  tambriol::fuzz::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
