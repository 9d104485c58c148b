#include "platform/posix_date.h"

#include <ctime>

namespace tambriol::platform {

DosDate ClampToDosRange(int year, int month, int day) {
  if (year < 1980) return {1980, 1, 1};
  if (year > 2099) return {2099, 12, 31};
  return {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day)};
}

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
