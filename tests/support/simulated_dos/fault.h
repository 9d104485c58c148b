#pragma once
// A failure to inject at one request: what MS-DOS or the processor does there.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/request.h"

namespace tambriol::platform {

struct Fault {
  enum class Kind : std::uint8_t {
    kDosError,    // the request fails with `code`; 59h then reports `extended`
    kShortWrite,  // a write stores only `count` bytes
    kCritical,    // MS-DOS calls the INT 24h routine with `critical`
    kInterrupt,   // the processor raises interrupt `interrupt` (00h or 04h)
    kNoMemory,    // no memory for a channel block
  };
  Kind kind = Kind::kDosError;
  std::uint16_t code = 0;
  std::uint16_t extended = 0;
  std::uint16_t count = 0;
  CriticalError critical;
  std::uint8_t interrupt = 0;

  // Extended error 0 stands for "the same as the code", as MS-DOS reports it.
  static Fault DosError(std::uint16_t code, std::uint16_t extended = 0);
  static Fault ShortWrite(std::uint16_t count);
  static Fault Critical(std::uint8_t code, bool disk = true, std::uint16_t device_attributes = 0);
  static Fault Interrupt(std::uint8_t number);
  static Fault NoMemory();

  // The requests at which this fault can fire: DOS errors and critical errors at the
  // file requests (critical errors also at disk reset), short writes at writes of at
  // least one byte, interrupts at the file and date requests, no memory at channel
  // allocation. `size` is the byte count a write asks for.
  [[nodiscard]] bool AppliesTo(RequestKind request, std::size_t size = 0) const;
  [[nodiscard]] std::string Describe() const;
  // The extended error that 59h reports after this fault.
  [[nodiscard]] std::uint16_t ExtendedError() const { return extended != 0 ? extended : code; }
};

}  // namespace tambriol::platform
