#include "platform/win32/error_mapping.h"

#include "platform/dos_services.h"
#include "platform/win32/api.h"

namespace tambriol::platform {
namespace {

// Win32 numbers the device errors from ERROR_WRITE_PROTECT up in the order of the
// critical codes of INT 24h, exactly as MS-DOS numbers its extended errors.
constexpr std::uint32_t kFirstDeviceError = ERROR_WRITE_PROTECT;
constexpr std::uint32_t kLastDeviceError = ERROR_GEN_FAILURE;

static_assert(kFirstDeviceError == 0x13, "DeviceFailure gives the extended errors these numbers");

DosFailure Code(std::uint16_t code, std::uint32_t extended) {
  return {false, 0, code, static_cast<std::uint16_t>(extended)};
}

}  // namespace

DosFailure MapWin32Error(std::uint32_t error, FileRequest request) {
  if (error >= kFirstDeviceError && error <= kLastDeviceError) {
    return DeviceFailure(static_cast<std::uint8_t>(error - kFirstDeviceError));
  }
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return Code(dos_error::kFileNotFound, error);
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Code(dos_error::kPathNotFound, dos_error::kPathNotFound);
    case ERROR_TOO_MANY_OPEN_FILES:
      return Code(dos_error::kTooManyOpenFiles, error);
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    // The extended error tells a sharing or lock violation from the other denials.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Code(dos_error::kAccessDenied, error);
    case ERROR_CANNOT_MAKE:
      return Code(dos_error::kAccessDenied, extended_error::kCannotMake);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: {
      // Creating a file on a full disk finds no room for its directory entry; a write
      // that it stops comes back short.
      DosFailure full = request == FileRequest::kCreate
                            ? Code(dos_error::kAccessDenied, extended_error::kCannotMake)
                            : Code(kGeneralFailure, error);
      full.disk_full = true;
      return full;
    }
    case ERROR_NOT_SAME_DEVICE:
      return Code(dos_error::kNotSameDevice, error);
    case ERROR_INVALID_HANDLE:
      return Code(dos_error::kInvalidHandle, error);
    case ERROR_WRONG_DISK:
      return DeviceFailure(static_cast<std::uint8_t>(ERROR_WRONG_DISK - kFirstDeviceError));
    case ERROR_IO_DEVICE:
      return IoDeviceFailure(request);
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return DeviceFailure(critical_code::kNotReady);
    case ERROR_UNRECOGNIZED_MEDIA:
      return DeviceFailure(critical_code::kBadMedium);
    default:
      return Code(kGeneralFailure, kGeneralFailure);
  }
}

}  // namespace tambriol::platform
