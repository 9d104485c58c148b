#pragma once
// <windows.h> for the Windows host, without the macros that would rename the
// program's own names (DosServices::GetCurrentDirectory) or break std::min and max.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs: the security descriptor of a file by its handle.
#include <aclapi.h>

#undef GetCurrentDirectory
