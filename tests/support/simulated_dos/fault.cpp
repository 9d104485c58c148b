/*
 * Builds faults for the injector, decides which requests each one suits, and puts it in words. The
 * factories start from a default Fault, set the kind and fill just the fields that kind uses, so
 * `kind` has to be read first to know which other fields mean something. AppliesTo and Describe
 * both switch on it.
 */
#include "tests/support/simulated_dos/fault.h"

#include <cstdio>

namespace tambriol::platform {

Fault Fault::DosError(std::uint16_t code, std::uint16_t extended) {
  Fault fault;
  fault.kind = Kind::kDosError;
  fault.code = code;
  fault.extended = extended;
  return fault;
}

Fault Fault::ShortWrite(std::uint16_t count) {
  Fault fault;
  fault.kind = Kind::kShortWrite;
  fault.count = count;
  return fault;
}

Fault Fault::Critical(std::uint8_t code, bool disk, std::uint16_t device_attributes) {
  Fault fault;
  fault.kind = Kind::kCritical;
  fault.critical = CriticalError{code, disk, device_attributes};
  return fault;
}

Fault Fault::Interrupt(std::uint8_t number) {
  Fault fault;
  fault.kind = Kind::kInterrupt;
  fault.interrupt = number;
  return fault;
}

Fault Fault::NoMemory() {
  Fault fault;
  fault.kind = Kind::kNoMemory;
  return fault;
}

bool Fault::AppliesTo(RequestKind request, std::size_t size) const {
  switch (kind) {
    case Kind::kDosError:
      return IsFileRequest(request);
    case Kind::kShortWrite:
      // An empty write has nothing to cut short: size 0 is no match, so a pending short write
      // waits for one that carries data.
      return request == RequestKind::kWrite && size > 0;
    case Kind::kCritical:
      return IsFileRequest(request) || request == RequestKind::kDiskReset;
    case Kind::kInterrupt:
      return IsFileRequest(request) || request == RequestKind::kGetDate;
    case Kind::kNoMemory:
      return request == RequestKind::kAllocateChannelBlock;
  }
  return false;
}

std::string Fault::Describe() const {
  switch (kind) {
    case Kind::kDosError:
      // The code is printed in decimal and the extended error in hex: DosError(5, 0x20) gives "DOS
      // error 5 (extended 20h)", DosError(5) just "DOS error 5".
      return "DOS error " + std::to_string(code) +
             (extended != 0 ? " (extended " + Hex2(extended) + "h)" : std::string());
    case Kind::kShortWrite:
      return "short write of " + std::to_string(count);
    case Kind::kCritical: {
      char attributes[8];
      std::snprintf(attributes, sizeof attributes, "%04X", critical.device_attributes & 0xFFFFU);
      return "critical " + Hex2(critical.code) + (critical.disk ? " disk" : " non-disk") +
             " attributes " + attributes;
    }
    case Kind::kInterrupt:
      return "interrupt " + Hex2(interrupt);
    case Kind::kNoMemory:
      return "no memory";
  }
  return "?";
}

}  // namespace tambriol::platform
