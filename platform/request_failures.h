#pragma once
// How a file request of either stand-in fails, whatever system lies beneath: with
// a DOS error code and the extended error that 59h reports after it, or as a device
// error that MS-DOS sends to the critical-error routine before the request fails.

#include <cstdint>

#include "platform/dos_services.h"
#include "platform/interrupt_vectors.h"

namespace tambriol::platform {

// The request under way: a device's I/O error is a read fault for some and a write
// fault for others (IoDeviceFailure).
enum class FileRequest : std::uint8_t { kOpen, kCreate, kRead, kWrite, kClose, kRename };

// MS-DOS's code for a failure that has no better name; callers take it as "any other".
inline constexpr std::uint16_t kGeneralFailure = 0x1F;

// A host's own error number (errno on POSIX, GetLastError on Windows); 0 for success.
using HostError = std::uint32_t;

// What a failed system call means to the program.
struct DosFailure {
  bool critical = false;
  std::uint8_t critical_code = 0;  // for the INT 24h routine, when critical
  // The request's result: for a critical error, what it returns when the routine
  // answers "ignore".
  std::uint16_t code = 0;
  std::uint16_t extended = 0;  // what 59h reports afterwards
  // No room on the disk: a write stopped by it comes back short, which its caller
  // reads as the full disk, instead of failing.
  bool disk_full = false;
};

// The device error of `critical_code`. MS-DOS numbers the extended errors of
// critical errors 13h upwards in the order of their critical codes.
DosFailure DeviceFailure(std::uint8_t critical_code);
// A device's I/O error: a read fault while opening or reading, else a write fault.
DosFailure IoDeviceFailure(FileRequest request);

// The failures of one stand-in's file requests: each comes back as its code, and
// its extended error stays for 59h.
class RequestFailures {
 public:
  // Device errors go to the routine in vector 24h of `vectors`.
  explicit RequestFailures(const InterruptVectors& vectors) : vectors_(vectors) {}

  // A failure whose extended error is the code itself.
  DosResult Fail(std::uint16_t code);
  // A device error enters the critical-error routine before the request fails.
  DosResult Fail(const DosFailure& failure);
  [[nodiscard]] std::uint16_t ExtendedError() const { return extended_error_; }

  // While held, a failure only comes back as its code: no routine is entered and the
  // extended error stays, for a request that is tried ahead of its time and will be
  // made again, reported, where it belongs.
  class Held {
   public:
    explicit Held(RequestFailures& failures) : failures_(failures) { failures_.held_ = true; }
    ~Held() { failures_.held_ = false; }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    RequestFailures& failures_;
  };

 private:
  const InterruptVectors& vectors_;
  std::uint16_t extended_error_ = 0;
  bool held_ = false;
};

}  // namespace tambriol::platform
