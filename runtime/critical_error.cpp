#include "runtime/critical_error.h"

#include "runtime/run_end.h"
#include "runtime/run_state.h"

namespace tambriol::runtime {
namespace {

namespace code = platform::critical_code;

bool IsCharacterDevice(const platform::CriticalError& critical) {
  // A non-disk error may still name a block device; the device header's attribute
  // word tells, by the bit the published layout gives character devices.
  return !critical.disk && (critical.device_attributes & platform::kCharacterDeviceAttribute) != 0;
}

// Clears the re-entry flag however the disk reset ends.
class ReentryGuard {
 public:
  explicit ReentryGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~ReentryGuard() { flag_ = false; }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;

 private:
  bool& flag_;
};

class CriticalErrorHandler final : public platform::InterruptRoutine {
 public:
  platform::InterruptAnswer Enter(const platform::CriticalError* critical) override {
    RunState& state = State();
    // Only the disk reset below can bring MS-DOS back here; its error is of no use.
    if (state.critical_reentry) return platform::InterruptAnswer::kIgnore;

    platform::DosServices& dos = platform::Dos();
    if (critical->code == code::kWriteProtected) {
      // Makes MS-DOS drop the buffers it could not write to the protected disk.
      const ReentryGuard guard(state.critical_reentry);
      dos.DiskReset();
    }
    bool sharing_violation = false;
    if (state.dos_version.major >= 3) {
      const std::uint16_t extended = dos.GetExtendedError();
      sharing_violation = extended == platform::extended_error::kSharingViolation ||
                          extended == platform::extended_error::kLockViolation;
    }
    // Asked and left unused, so that MS-DOS sees the requests of the established handling.
    static_cast<void>(dos.GetVersion());
    if (state.abandon_request != nullptr) state.abandon_request();
    RaiseError(MapCriticalError(*critical, sharing_violation));
  }
};

}  // namespace

ErrorNumber MapCriticalError(const platform::CriticalError& critical, bool sharing_violation) {
  if (sharing_violation) return error::kWriteProtected;
  switch (critical.code) {
    case code::kWriteProtected:
      return error::kWriteProtected;
    case code::kBadUnit:
      return error::kDeviceUnavailable;
    case code::kOutOfPaper:
      return error::kOutOfPaper;
    case code::kWriteFault:
      return error::kDeviceFault;
    default:
      break;
  }
  if (IsCharacterDevice(critical)) {
    return critical.code == code::kNotReady ? error::kDeviceNoResponse : error::kDeviceIoError;
  }
  switch (critical.code) {
    case code::kNotReady:
      return error::kDiskNotReady;
    case code::kBadMedium:
      return error::kDiskMediaError;
    default:
      return error::kDeviceIoError;
  }
}

platform::InterruptRoutine& CriticalErrorRoutine() {
  static CriticalErrorHandler handler;
  return handler;
}

}  // namespace tambriol::runtime
