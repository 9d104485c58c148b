#pragma once
// The failure report: the only text besides the key prompt that a run ever shows.

#include <cstdint>
#include <string>

#include "runtime/error_numbers.h"

namespace tambriol::runtime {

// "SSSS:OOOO", four upper-case hexadecimal digits on each side.
std::string FormatCodeAddress(std::uint16_t segment, std::uint16_t offset);

// Writes the report of `code` to standard output, one console request per byte: the
// text, the module and the code address of the call under way; a start-up failure
// gets its text alone.
void WriteFailureReport(FailureCode code);

}  // namespace tambriol::runtime
