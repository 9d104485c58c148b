#pragma once
// How the stand-ins number the files they open, as MS-DOS does.

#include <map>
#include <optional>

#include "platform/dos_services.h"

namespace tambriol::platform {

// MS-DOS hands out 0 to 4 to the standard devices.
inline constexpr Handle kFirstFileHandle = 5;

// Each new file gets the lowest number not in use; nullopt when none is left.
template <typename OpenFile>
std::optional<Handle> LowestFreeHandle(const std::map<Handle, OpenFile>& handles) {
  Handle handle = kFirstFileHandle;
  for (const auto& entry : handles) {
    if (entry.first != handle) break;
    if (handle == 0xFFFF) return std::nullopt;
    ++handle;
  }
  return handle;
}

}  // namespace tambriol::platform
