#pragma once
// The stand-in for MS-DOS on the system the program is built for: the shared
// stand-in over the host that MakeNativeHost gives.

#include "platform/host_dos.h"

namespace tambriol::platform {

using NativeDos = HostDos;

}  // namespace tambriol::platform
