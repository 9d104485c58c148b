#pragma once
// The archive name: date stamp, point, three-character sequence text.

#include "runtime/text.h"

namespace tambriol::app {

// The system date as yy-mm-dd.
runtime::Text MakeDateStamp();
// The stored number text read as a number, in double precision.
double ReadNumber(const runtime::Text& text);
// The number reader's value rounded to single precision (6 beyond its range).
float StoredNumber(double value);
// Stored number plus 1 when the dates match, else 1.
float NextSequenceNumber(const runtime::Text& date_stamp, const runtime::Text& stored_date,
                         float stored_number);
// A blank or "-", then seven significant digits in fixed or exponent notation.
runtime::Text NumberText(float value);
// Three characters by the thresholds 10 and 100.
runtime::Text SequenceText(float sequence_number);
runtime::Text ArchiveName(const runtime::Text& date_stamp, const runtime::Text& sequence_text);

}  // namespace tambriol::app
