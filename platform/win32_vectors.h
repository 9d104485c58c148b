#pragma once
// The interrupt vector table as the Win32 stand-in keeps it: the routines the
// program installed, by interrupt number; nullptr stands for the system's own.

#include <array>

#include "platform/dos_services.h"

namespace tambriol::platform {

using Win32Vectors = std::array<InterruptRoutine*, 256>;

}  // namespace tambriol::platform
