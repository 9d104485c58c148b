#pragma once
// Which of the processor's interrupts a Windows arithmetic exception stands for; the
// route that enters their routines is the stand-in's (platform/processor_faults.h).

#include <cstdint>

#include "platform/win32/api.h"

namespace tambriol::platform {

// Which vector an exception code stands for: 00h for integer division by zero,
// 04h for every other arithmetic exception; false for the rest.
bool ArithmeticVector(DWORD exception_code, std::uint8_t& number);

}  // namespace tambriol::platform
