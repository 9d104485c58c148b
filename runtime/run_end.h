#pragma once
// The only ways a run ends, and the hooks the channel layer lends to the end.

#include "runtime/error_numbers.h"

namespace tambriol::runtime {

// Ends the run with the failure report of `code` and the termination sequence.
[[noreturn]] void RaiseError(FailureCode code);

// Ends a run that reached its last step.
[[noreturn]] void EndRun();

// The file channel layer's procedure that closes every open channel. Registering
// the same procedure again changes nothing.
using CloseAllProcedure = void (*)();
void RegisterCloseAll(CloseAllProcedure procedure);

// The file channel layer's procedure that lets go of the channel whose request a
// critical error abandons: it closes the handle without looking at the result and
// frees the channel. Same registration rule as the close-all hook.
using AbandonProcedure = void (*)();
void RegisterAbandonRequest(AbandonProcedure procedure);

}  // namespace tambriol::runtime
