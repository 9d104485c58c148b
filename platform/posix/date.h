#pragma once
// The POSIX host's date read, apart from its clock, so that a test can give it any time.

#include <ctime>

#include "platform/dos_services.h"

namespace tambriol::platform {

// The local date at `when`, clamped into the range MS-DOS knows.
DosDate LocalDosDateAt(std::time_t when);

}  // namespace tambriol::platform
