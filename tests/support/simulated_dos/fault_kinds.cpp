/*
 * Holds the shared table of sample faults: DOS errors, short writes, critical errors, a lack of
 * memory and processor interrupts, each under the name shown in test output. The Fault factories
 * fill it on the first call, and later calls get the same read-only vector.
 */
#include "tests/support/simulated_dos/fault_kinds.h"

namespace tambriol::platform {

const std::vector<NamedFault>& EveryFaultKind() {
  // Three entries fail with kAccessDenied but carry their own extended error, so only a 59h
  // request tells them from plain AccessDenied, whose 59h answer is the code itself.
  // ShortWriteOfSome cuts just writes of more than 10 bytes: an 11-byte write reports 10.
  static const std::vector<NamedFault> kinds = {
      {"FileNotFound", Fault::DosError(dos_error::kFileNotFound)},
      {"PathNotFound", Fault::DosError(dos_error::kPathNotFound)},
      {"TooManyOpenFiles", Fault::DosError(dos_error::kTooManyOpenFiles)},
      {"AccessDenied", Fault::DosError(dos_error::kAccessDenied)},
      {"SharingViolation",
       Fault::DosError(dos_error::kAccessDenied, extended_error::kSharingViolation)},
      {"LockViolation", Fault::DosError(dos_error::kAccessDenied, extended_error::kLockViolation)},
      {"DirectoryFull", Fault::DosError(dos_error::kAccessDenied, extended_error::kCannotMake)},
      {"InvalidHandle", Fault::DosError(dos_error::kInvalidHandle)},
      {"NotSameDevice", Fault::DosError(dos_error::kNotSameDevice)},
      {"OtherCode", Fault::DosError(0x1F)},
      {"ShortWriteOfNothing", Fault::ShortWrite(0)},
      {"ShortWriteOfSome", Fault::ShortWrite(10)},
      {"WriteProtected", Fault::Critical(critical_code::kWriteProtected)},
      {"BadUnit", Fault::Critical(critical_code::kBadUnit)},
      {"DriveNotReady", Fault::Critical(critical_code::kNotReady)},
      {"BadMedium", Fault::Critical(critical_code::kBadMedium)},
      {"OutOfPaper", Fault::Critical(critical_code::kOutOfPaper)},
      {"WriteFault", Fault::Critical(critical_code::kWriteFault)},
      {"ReadFault", Fault::Critical(critical_code::kReadFault)},
      {"CharacterDeviceNotReady",
       Fault::Critical(critical_code::kNotReady, false, kCharacterDeviceAttribute)},
      {"NoMemory", Fault::NoMemory()},
      {"DivideError", Fault::Interrupt(vector::kDivideError)},
      {"Overflow", Fault::Interrupt(vector::kOverflow)},
  };
  return kinds;
}

}  // namespace tambriol::platform
