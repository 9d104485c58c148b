#pragma once
// Stored reals are IEEE single precision. These are the only ways a value becomes one.

namespace tambriol::runtime {

// The nearest single-precision value, ties to the even one. Raises 6 when the
// magnitude rounds beyond the largest single; a result below 2^-126 becomes 0.
float RoundToSingle(double value);

// a + b in single precision, under the same rules as RoundToSingle.
float AddSingle(float a, float b);

}  // namespace tambriol::runtime
