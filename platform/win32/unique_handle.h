#pragma once
// A Win32 handle owned by one object, closed when that object goes away.

#include "platform/unique_resource.h"
#include "platform/win32/api.h"
#include "platform/win32/calls.h"

namespace tambriol::platform {

struct HandleTraits {
  using Value = HANDLE;
  // Not constexpr: INVALID_HANDLE_VALUE is a cast of -1.
  static inline const HANDLE kNone = INVALID_HANDLE_VALUE;
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(HANDLE handle) { win32_calls.CloseHandle(handle); }
};

using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace tambriol::platform
