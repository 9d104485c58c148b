#pragma once
// The number reader: the stored number text to the number the counter goes on from.

#include "runtime/text.h"

namespace tambriol::app {

// The stored number text read as a number, in double precision.
double ReadNumber(const runtime::Text& text);
// The number reader's value rounded to single precision (6 beyond its range).
float StoredNumber(double value);

}  // namespace tambriol::app
