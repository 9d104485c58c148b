#pragma once
// The run-time error numbers of an access denial (MS-DOS code 5), and of a write
// that did not store everything. Only MS-DOS 3.0 and later can say why a request was
// denied, so older versions are never asked.

#include <cstddef>

#include "platform/dos_services.h"
#include "runtime/error_numbers.h"

namespace tambriol::files {

// 70 for a sharing or lock violation, 75 for any other denial.
runtime::ErrorNumber AccessDenialNumber();

// A creation that is denied: 67 when the directory has no room for another entry
// (or the version cannot say), 75 for any other denial.
runtime::ErrorNumber CreationDenialNumber();

// A write of `asked` bytes: 0 where it stored them all, the denial's number where it
// failed, and 61 where it came back short, which is how MS-DOS says the disk is full
// (the host decides which of its failures those are).
runtime::ErrorNumber WriteFailureNumber(const platform::DosResult& written, std::size_t asked);

}  // namespace tambriol::files
