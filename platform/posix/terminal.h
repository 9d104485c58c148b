#pragma once
// The console on POSIX: a handle is the console when it is a terminal.

#include <cstdint>

#include "platform/dos_services.h"

namespace tambriol::platform {

// What function 44h reports for a descriptor: a terminal is the console; another
// character device (/dev/null among them) is a device but not the console; a file
// or a pipe is no device at all.
DeviceInfo DescribeDevice(int fd);

// Discards the keys typed so far, then waits for one key without echo and returns
// its byte; 0 at the end of input or on an error. The terminal is always put back
// as it was, also when a signal that ends or stops the program (a fault or a
// real-time signal too) arrives during the wait, its set-up or its teardown; that
// signal then takes its default action, so the program still ends by it. A signal
// ignored before stays ignored. In the background the settings are left alone.
std::uint8_t WaitForKey(int fd);

}  // namespace tambriol::platform
