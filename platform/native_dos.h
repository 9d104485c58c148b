#pragma once
// The stand-in for MS-DOS on the system the program is built for.

#ifdef _WIN32
#include "platform/win32_dos.h"
#else
#include "platform/posix_dos.h"
#endif

namespace tambriol::platform {

#ifdef _WIN32
using NativeDos = Win32Dos;
#else
using NativeDos = PosixDos;
#endif

}  // namespace tambriol::platform
