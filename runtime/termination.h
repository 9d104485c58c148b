#pragma once
// The end that RaiseError and EndRun share.

#include <cstdint>

#include "runtime/run_state.h"

namespace tambriol::runtime {

// The exit status of a run: 0 after a normal end, the number of the first failure
// after a run-time error, 1 after a start-up failure.
std::uint8_t ExitStatus(const RunState& state);

// Closes what is still open, shows the key prompt after a failure at the console,
// puts back the settings start-up changed and ends the program.
[[noreturn]] void RunTermination();

}  // namespace tambriol::runtime
