/*
 * Turns a failed file request into the code its caller gets and the extended error kept for 59h.
 * Device errors also enter the routine in vector 24h on the way.
 */
#include "platform/request_failures.h"

namespace tambriol::platform {

DosFailure DeviceFailure(std::uint8_t critical_code) {
  // Critical code 0Ah, for one, gives extended error 1Dh.
  return {true, critical_code, dos_error::kAccessDenied,
          static_cast<std::uint16_t>(critical_code + 0x13)};
}

DosFailure IoDeviceFailure(FileRequest request) {
  const bool reads = request == FileRequest::kOpen || request == FileRequest::kRead;
  return DeviceFailure(reads ? critical_code::kReadFault : critical_code::kWriteFault);
}

DosResult RequestFailures::Fail(std::uint16_t code) {
  if (held_) return DosResult::Failure(code);
  extended_error_ = code;
  return DosResult::Failure(code);
}

DosResult RequestFailures::Fail(const DosFailure& failure) {
  if (held_) return DosResult::Failure(failure.code);
  // Stored before the routine is entered, since one that leaves by an exception skips whatever
  // follows.
  extended_error_ = failure.extended;
  if (failure.critical) {
    if (InterruptRoutine* routine = vectors_[vector::kCriticalError]; routine != nullptr) {
      const CriticalError critical{failure.critical_code, true, 0};
      // The program's routine does not come back; should it answer "ignore", the
      // request fails all the same.
      routine->Enter(&critical);
    }
  }
  return DosResult::Failure(failure.code);
}

}  // namespace tambriol::platform
