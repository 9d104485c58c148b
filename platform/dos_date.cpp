/*
 * Judges a date by its year alone, passing it on or substituting a limit.
 */
#include "platform/dos_date.h"

namespace tambriol::platform {

DosDate ClampToDosRange(int year, int month, int day) {
  if (year < 1980) return {1980, 1, 1};
  if (year > 2099) return {2099, 12, 31};
  // Month and day are not checked here, so they must already be valid.
  return {static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
          static_cast<std::uint8_t>(day)};
}

}  // namespace tambriol::platform
