// Today's date on POSIX: the local time of the C library.

#include <ctime>

#include "platform/dos_date.h"

namespace tambriol::platform {

DosDate LocalDosDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Only a time beyond what the calendar routines handle fails here.
  if (::localtime_r(&now, &local) == nullptr) {
    return now < 0 ? ClampToDosRange(0, 1, 1) : ClampToDosRange(10000, 1, 1);
  }
  return ClampToDosRange(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace tambriol::platform
