#include "platform/posix/errno_mapping.h"

#include <cerrno>

#include "platform/dos_services.h"

namespace tambriol::platform {
namespace {

DosFailure Code(std::uint16_t code, std::uint16_t extended = 0) {
  return {false, 0, code, extended == 0 ? code : extended};
}

// No room: a write's short count where it writes, the code where it makes a file.
DosFailure Full(DosFailure failure) {
  failure.disk_full = true;
  return failure;
}

}  // namespace

DosFailure MapErrno(int error, FileRequest request, bool directory_missing) {
  switch (error) {
    case ENOENT:
      return Code(directory_missing ? dos_error::kPathNotFound : dos_error::kFileNotFound);
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return Code(dos_error::kPathNotFound);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY:
      return Code(dos_error::kAccessDenied);
    case ETXTBSY:
    case EBUSY:
      return Code(dos_error::kAccessDenied, extended_error::kSharingViolation);
    case EAGAIN:  // a mandatory lock held by another program
      return Code(dos_error::kAccessDenied, extended_error::kLockViolation);
    case EMFILE:
    case ENFILE:
      return Code(dos_error::kTooManyOpenFiles);
    case ENOSPC:
    case EDQUOT:
      return Full(Code(dos_error::kAccessDenied, extended_error::kCannotMake));
    case EFBIG:  // past the file size limit: as full as the disk, for this file
      return Full(Code(kGeneralFailure));
    case EXDEV:
      return Code(dos_error::kNotSameDevice);
    case EBADF:
      return Code(dos_error::kInvalidHandle);
    case EROFS:
      return DeviceFailure(critical_code::kWriteProtected);
    case EIO:
      return IoDeviceFailure(request);
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM  // Linux's own
    case ENOMEDIUM:
#endif
      return DeviceFailure(critical_code::kNotReady);
#ifdef EMEDIUMTYPE  // Linux's own
    case EMEDIUMTYPE:
      return DeviceFailure(critical_code::kBadMedium);
#endif
    default:
      return Code(kGeneralFailure);
  }
}

}  // namespace tambriol::platform
