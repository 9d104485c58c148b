// Today's date on Windows: the system's local time.

#include "platform/dos_date.h"
#include "platform/win32/api.h"

namespace tambriol::platform {

DosDate LocalDosDate() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return ClampToDosRange(now.wYear, now.wMonth, now.wDay);
}

}  // namespace tambriol::platform
