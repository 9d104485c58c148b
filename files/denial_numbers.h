#pragma once
// The run-time error numbers of an access denial (MS-DOS code 5). Only MS-DOS 3.0
// and later can say why a request was denied, so older versions are never asked.

#include "runtime/error_numbers.h"

namespace tambriol::files {

// 70 for a sharing or lock violation, 75 for any other denial.
runtime::ErrorNumber AccessDenialNumber();

// A creation that is denied: 67 when the directory has no room for another entry
// (or the version cannot say), 75 for any other denial.
runtime::ErrorNumber CreationDenialNumber();

}  // namespace tambriol::files
