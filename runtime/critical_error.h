#pragma once
// Device errors that MS-DOS signals through interrupt 24h instead of an error code.

#include "platform/dos_services.h"
#include "runtime/error_numbers.h"

namespace tambriol::runtime {

// The run-time error number of a critical error; `sharing_violation` says that the
// extended error was a sharing or lock violation.
ErrorNumber MapCriticalError(const platform::CriticalError& critical, bool sharing_violation);

// The routine that start-up installs in vector 24h: it answers "ignore" only to an
// error met by its own disk reset; any other error abandons the request under way
// and ends the run with the mapped number.
platform::InterruptRoutine& CriticalErrorRoutine();

}  // namespace tambriol::runtime
