#pragma once
// The per-day counter and its three-character text.

#include "runtime/text.h"

namespace tambriol::app {

// Stored number plus 1 when the dates match, else 1.
float NextSequenceNumber(const runtime::Text& date_stamp, const runtime::Text& stored_date,
                         float stored_number);
// Three characters by the thresholds 10 and 100.
runtime::Text SequenceText(float sequence_number);

}  // namespace tambriol::app
