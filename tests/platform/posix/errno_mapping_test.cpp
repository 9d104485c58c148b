#include "platform/posix/errno_mapping.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos_services.h"

namespace tambriol::platform {
namespace {

using R = FileRequest;

struct CodeCase {
  int error;
  FileRequest request;
  bool directory_missing;
  std::uint16_t code;
  std::uint16_t extended;
};

// The codes the file layer and the rename decode: each errno must land on the one
// that gives the same run-time error number as MS-DOS would.
constexpr CodeCase kCodeCases[] = {
    {ENOENT, R::kOpen, false, dos_error::kFileNotFound, 2},
    {ENOENT, R::kOpen, true, dos_error::kPathNotFound, 3},
    {ENOENT, R::kRename, true, dos_error::kPathNotFound, 3},
    {ENOTDIR, R::kOpen, false, dos_error::kPathNotFound, 3},
    {ELOOP, R::kCreate, false, dos_error::kPathNotFound, 3},
    {ENAMETOOLONG, R::kRename, false, dos_error::kPathNotFound, 3},
    {EACCES, R::kOpen, false, dos_error::kAccessDenied, 5},
    {EPERM, R::kRename, false, dos_error::kAccessDenied, 5},
    {EISDIR, R::kOpen, false, dos_error::kAccessDenied, 5},
    {EEXIST, R::kRename, false, dos_error::kAccessDenied, 5},
    {ETXTBSY, R::kOpen, false, dos_error::kAccessDenied, extended_error::kSharingViolation},
    {EBUSY, R::kRename, false, dos_error::kAccessDenied, extended_error::kSharingViolation},
    {EAGAIN, R::kRead, false, dos_error::kAccessDenied, extended_error::kLockViolation},
    {EMFILE, R::kOpen, false, dos_error::kTooManyOpenFiles, 4},
    {ENFILE, R::kCreate, false, dos_error::kTooManyOpenFiles, 4},
    {ENOSPC, R::kCreate, false, dos_error::kAccessDenied, extended_error::kCannotMake},
    {EDQUOT, R::kCreate, false, dos_error::kAccessDenied, extended_error::kCannotMake},
    {EXDEV, R::kRename, false, dos_error::kNotSameDevice, 17},
    {EBADF, R::kRead, false, dos_error::kInvalidHandle, 6},
    {EINVAL, R::kOpen, false, kGeneralFailure, kGeneralFailure},
};

TEST(PosixErrnoMapping, GivesTheCodeTheCallersDecode) {
  for (const CodeCase& c : kCodeCases) {
    SCOPED_TRACE(std::string(std::strerror(c.error)) +
                 (c.directory_missing ? ", dir missing" : ""));
    const DosFailure outcome = MapErrno(c.error, c.request, c.directory_missing);
    EXPECT_FALSE(outcome.critical);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.extended, c.extended);
  }
}

// The one place that tells a full disk, which a write reports as a short count: no
// room, no quota left, or the file size limit reached.
TEST(PosixErrnoMapping, OnlyFullDisksStopAWriteShort) {
  for (const int error : {ENOSPC, EDQUOT, EFBIG}) {
    SCOPED_TRACE(std::strerror(error));
    EXPECT_TRUE(MapErrno(error, R::kWrite).disk_full);
  }
  for (const int error : {EACCES, EIO, EROFS, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    EXPECT_FALSE(MapErrno(error, R::kWrite).disk_full);
  }
}

struct CriticalCase {
  int error;
  FileRequest request;
  std::uint8_t critical_code;
};

// Device errors do not come back as codes: MS-DOS would call the INT 24h routine.
constexpr CriticalCase kCriticalCases[] = {
    {EROFS, R::kOpen, critical_code::kWriteProtected},
    {EROFS, R::kRename, critical_code::kWriteProtected},
    {EIO, R::kRead, critical_code::kReadFault},
    {EIO, R::kOpen, critical_code::kReadFault},
    {EIO, R::kWrite, critical_code::kWriteFault},
    {EIO, R::kClose, critical_code::kWriteFault},
    {EIO, R::kCreate, critical_code::kWriteFault},
    {ENXIO, R::kOpen, critical_code::kNotReady},
    {ENODEV, R::kWrite, critical_code::kNotReady},
#ifdef ENOMEDIUM  // Linux's own
    {ENOMEDIUM, R::kRead, critical_code::kNotReady},
#endif
#ifdef EMEDIUMTYPE
    {EMEDIUMTYPE, R::kOpen, critical_code::kBadMedium},
#endif
};

TEST(PosixErrnoMapping, SendsDeviceErrorsTheCriticalWay) {
  for (const CriticalCase& c : kCriticalCases) {
    SCOPED_TRACE(std::strerror(c.error));
    const DosFailure outcome = MapErrno(c.error, c.request);
    EXPECT_TRUE(outcome.critical);
    EXPECT_EQ(outcome.critical_code, c.critical_code);
    // Neither a sharing nor a lock violation, so the routine maps by the code alone;
    // an "ignore" answer still fails the request.
    EXPECT_EQ(outcome.extended, c.critical_code + 0x13);
    EXPECT_EQ(outcome.code, dos_error::kAccessDenied);
  }
}

}  // namespace
}  // namespace tambriol::platform
