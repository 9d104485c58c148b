#pragma once
// What one system supplies to the stand-in for MS-DOS: its console, its load segment
// and its end of program here, its file system (host_files.h, replacement_site.h),
// its date (dos_date.h) and the taking over of its processor's faults
// (processor_faults.h). Everything else the stand-in does is the same on every system
// (host_dos.h). docs/porting.md lists every primitive a new system writes.

#include <cstdint>
#include <memory>

#include "platform/dos_services.h"
#include "platform/host_files.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

class Host {
 public:
  virtual ~Host() = default;

  virtual HostFiles& Files() = 0;
  // One byte to standard output, unchanged; a failure has no one left to tell.
  virtual void WriteConsoleByte(std::uint8_t byte) = 0;
  // Discards the keys typed so far, then waits for one without echo.
  virtual std::uint8_t WaitForKey() = 0;
  // Whether standard input (0) or output (1) is the console.
  virtual DeviceInfo DescribeStandardHandle(Handle handle) = 0;
  // The segment of the program's code addresses.
  virtual std::uint16_t LoadSegment() = 0;
  // Ends the process; nothing is buffered, so nothing is lost.
  [[noreturn]] virtual void EndProcess(std::uint8_t exit_code) = 0;
};

// The host of the system the program is built for (posix/host.cpp, win32/host.cpp);
// its file requests fail through `failures`, the stand-in's.
std::unique_ptr<Host> MakeNativeHost(RequestFailures& failures);

}  // namespace tambriol::platform
