/*
 * Turns a refused or short MS-DOS request into a run-time error number. The extended error tells
 * of the latest failure, so the number has to be fetched before another file request is made.
 */
#include "files/denial_numbers.h"

#include <optional>

#include "platform/dos_services.h"

namespace tambriol::files {
namespace {

std::optional<std::uint16_t> ExtendedError() {
  auto& dos = platform::Dos();
  if (dos.GetVersion().major < 3) return std::nullopt;
  return dos.GetExtendedError();
}

}  // namespace

runtime::ErrorNumber AccessDenialNumber() {
  const auto extended = ExtendedError();
  // An empty answer equals neither code, so versions before 3 get 75.
  if (extended == platform::extended_error::kSharingViolation ||
      extended == platform::extended_error::kLockViolation) {
    return runtime::error::kWriteProtected;
  }
  return runtime::error::kPathAccessError;
}

runtime::ErrorNumber CreationDenialNumber() {
  const auto extended = ExtendedError();
  if (!extended || *extended == platform::extended_error::kCannotMake) {
    return runtime::error::kTooManyFiles;
  }
  return runtime::error::kPathAccessError;
}

runtime::ErrorNumber WriteFailureNumber(const platform::DosResult& written, std::size_t asked) {
  if (!written.ok()) return AccessDenialNumber();
  // With 512 bytes asked, 200 stored means a full disk and 512 gives 0.
  return written.value < asked ? runtime::error::kDiskFull : 0;
}

}  // namespace tambriol::files
