#pragma once
// The former name of posix_system.h, kept for the new-file code until it moves.

#include "platform/posix_system.h"

namespace tambriol::platform {
namespace linux_calls = posix_system;
}  // namespace tambriol::platform
