#pragma once
// A file descriptor owned by one object, closed when that object goes away.

#include "platform/posix/calls.h"
#include "platform/unique_resource.h"

namespace tambriol::platform {

struct FdTraits {
  using Value = int;
  static constexpr int kNone = -1;
  static bool Valid(int fd) { return fd >= 0; }
  static void Close(int fd) { posix_calls.close(fd); }
};

using UniqueFd = UniqueResource<FdTraits>;

}  // namespace tambriol::platform
