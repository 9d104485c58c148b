#pragma once
// The processor's divide-error (00h) and overflow (04h) interrupts, taken over at
// start-up so that an arithmetic fault ends the run with a report.

#include "platform/dos_services.h"

namespace tambriol::runtime {

// Raises 11.
platform::InterruptRoutine& DivideErrorRoutine();
// Raises 6 in the run sequence's own code, 5 inside an operation it called.
platform::InterruptRoutine& OverflowRoutine();

}  // namespace tambriol::runtime
