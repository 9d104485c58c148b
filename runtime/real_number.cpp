#include "runtime/real_number.h"

#include <cmath>
#include <limits>

#include "runtime/error_numbers.h"
#include "runtime/run_end.h"

namespace tambriol::runtime {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "stored reals are IEEE single precision");

// The program never leaves the default floating-point environment, so both the
// conversion and the double addition below round to nearest, ties to even.
float RoundToSingle(double value) {
  const float rounded = static_cast<float>(value);
  if (std::isinf(rounded)) RaiseError(error::kOverflow);
  // Subnormal singles are not kept: they read as 0.
  if (std::fabs(rounded) < std::numeric_limits<float>::min()) return 0.0F;
  return rounded;
}

// A double holds more than twice the bits of a single, so the sum rounded once to
// double and then to single equals the sum rounded straight to single.
float AddSingle(float a, float b) {
  return RoundToSingle(static_cast<double>(a) + static_cast<double>(b));
}

}  // namespace tambriol::runtime
