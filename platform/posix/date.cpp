// Today's date on POSIX: the local time of the C library.

#include "platform/posix/date.h"

#include <ctime>

#include "platform/dos_date.h"
#include "platform/posix/calls.h"

namespace tambriol::platform {

// A 32-bit time_t ends at 2038-01-19T03:14:07Z; the build asks for 64 bits everywhere.
static_assert(sizeof(std::time_t) >= 8, "the date read needs a 64-bit time_t");

DosDate LocalDosDateAt(std::time_t when) {
  std::tm local{};
  // Only a time beyond what the calendar routines handle fails here.
  if (::localtime_r(&when, &local) == nullptr) {
    return when < 0 ? ClampToDosRange(0, 1, 1) : ClampToDosRange(10000, 1, 1);
  }
  return ClampToDosRange(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

DosDate LocalDosDate() { return LocalDosDateAt(posix_calls.time(nullptr)); }

}  // namespace tambriol::platform
