#pragma once
// What a failed Win32 call means to the program: the DOS error code (with its
// extended error) that the callers decode, or a device error that MS-DOS would send
// to the critical-error routine instead of returning a code. Win32's error numbers
// below 59h are MS-DOS's own extended errors, so most of them pass through as such.
// A full disk (disk_full, told here alone) means something else when creating a file.

#include <cstdint>

#include "platform/request_failures.h"

namespace tambriol::platform {

// `error`: what GetLastError gave.
DosFailure MapWin32Error(std::uint32_t error, FileRequest request);

}  // namespace tambriol::platform
