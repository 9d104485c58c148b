#pragma once
// The interrupt vector table as the stand-ins keep it: the routines the program
// installed, by interrupt number; nullptr stands for the system's own.

#include <array>

#include "platform/dos_services.h"

namespace tambriol::platform {

using InterruptVectors = std::array<InterruptRoutine*, 256>;

}  // namespace tambriol::platform
