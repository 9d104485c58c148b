#pragma once
// The console on Windows: a handle is the console when the system gives it a
// console mode.

#include <cstdint>

#include "platform/dos_services.h"
#include "platform/win32/api.h"

namespace tambriol::platform {

// What function 44h reports for a standard handle: the console is the console;
// another character device (NUL, a serial port, a printer) is a device but not the
// console; a file or a pipe is no device at all.
DeviceInfo DescribeDevice(HANDLE handle);

// Whether a console input event is a key that MS-DOS would hand to function 07h: a
// key pressed, not released, and not a shift or lock key on its own.
bool IsKeystroke(const INPUT_RECORD& record);

// Discards the keys typed so far, then waits for one key without echo and returns
// its byte (0 for a key without one, an arrow key say). Where the input is not the
// console, the next byte; 0 at the end of input or on an error.
std::uint8_t WaitForKey(HANDLE input);

// One byte to a handle, unchanged: no text-mode translation of line ends.
void WriteByte(HANDLE output, std::uint8_t byte);

}  // namespace tambriol::platform
