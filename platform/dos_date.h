#pragma once
// The system date as MS-DOS gives it.

#include "platform/dos_services.h"

namespace tambriol::platform {

// MS-DOS knows the dates from 1980-01-01 to 2099-12-31 only: a date before them
// becomes the first, one after them the last. The whole date is clamped, not just
// its year, so that the result is always a real day (no 2099-02-29).
DosDate ClampToDosRange(int year, int month, int day);

// Today's local date, clamped; each host takes it from its own system (its date.cpp).
DosDate LocalDosDate();

}  // namespace tambriol::platform
