// How Win32's error numbers become the codes the callers decode.

#include "platform/win32/error_mapping.h"

#include <gtest/gtest.h>

#include "platform/dos_services.h"
#include "platform/win32/api.h"

namespace tambriol::platform {
namespace {

// One Win32 error met during one request, with the two numbers expected back: the code the request
// returns and the extended error, which can be more exact. A sharing violation, for example,
// returns access denied and is told apart by its extended error.
struct CodeCase {
  const char* name;
  DWORD error;
  FileRequest request;
  std::uint16_t code;
  std::uint16_t extended;
};

TEST(Win32ErrorMapping, GivesTheCodeTheCallersDecode) {
  using R = FileRequest;
  // The extended error often keeps Win32's own number, as 183 for an existing name whose code is
  // access denied. Others are folded: an invalid name, 123 in Win32, becomes 3 in both fields. The
  // request counts too, since ERROR_DISK_FULL is kCannotMake on creating but stays 112 on closing.
  const CodeCase cases[] = {
      {"file not found", ERROR_FILE_NOT_FOUND, R::kOpen, dos_error::kFileNotFound, 2},
      {"path not found", ERROR_PATH_NOT_FOUND, R::kOpen, dos_error::kPathNotFound, 3},
      {"invalid name", ERROR_INVALID_NAME, R::kCreate, dos_error::kPathNotFound, 3},
      {"name too long", ERROR_FILENAME_EXCED_RANGE, R::kOpen, dos_error::kPathNotFound, 3},
      {"too many open files", ERROR_TOO_MANY_OPEN_FILES, R::kOpen, dos_error::kTooManyOpenFiles, 4},
      {"access denied", ERROR_ACCESS_DENIED, R::kOpen, dos_error::kAccessDenied, 5},
      {"sharing violation", ERROR_SHARING_VIOLATION, R::kOpen, dos_error::kAccessDenied,
       extended_error::kSharingViolation},
      {"lock violation", ERROR_LOCK_VIOLATION, R::kRead, dos_error::kAccessDenied,
       extended_error::kLockViolation},
      {"file exists", ERROR_FILE_EXISTS, R::kRename, dos_error::kAccessDenied, 80},
      {"already exists", ERROR_ALREADY_EXISTS, R::kRename, dos_error::kAccessDenied, 183},
      {"not the same device", ERROR_NOT_SAME_DEVICE, R::kRename, dos_error::kNotSameDevice, 17},
      {"invalid handle", ERROR_INVALID_HANDLE, R::kRead, dos_error::kInvalidHandle, 6},
      {"directory full", ERROR_CANNOT_MAKE, R::kCreate, dos_error::kAccessDenied,
       extended_error::kCannotMake},
      {"disk full on creating", ERROR_DISK_FULL, R::kCreate, dos_error::kAccessDenied,
       extended_error::kCannotMake},
      {"handle disk full on creating", ERROR_HANDLE_DISK_FULL, R::kCreate, dos_error::kAccessDenied,
       extended_error::kCannotMake},
      // A full disk while writing is a short write, decided before any mapping.
      {"disk full on closing", ERROR_DISK_FULL, R::kClose, kGeneralFailure, 112},
      {"anything else", ERROR_SEM_TIMEOUT, R::kRead, kGeneralFailure, kGeneralFailure},
  };
  for (const CodeCase& c : cases) {
    // Names the table row in a failure message, since the expectations below are the same lines
    // for every row.
    SCOPED_TRACE(c.name);
    const DosFailure outcome = MapWin32Error(c.error, c.request);
    EXPECT_FALSE(outcome.critical);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.extended, c.extended);
  }
}

// Holds no code or extended error, because both follow from the critical code by one rule that the
// test applies to every row.
struct CriticalCase {
  const char* name;
  DWORD error;
  FileRequest request;
  std::uint8_t critical_code;
};

TEST(Win32ErrorMapping, SendsDeviceErrorsTheCriticalWay) {
  using R = FileRequest;
  // From ERROR_WRITE_PROTECT, 19, up to ERROR_WRONG_DISK, 34, the critical code is the Win32
  // number less 19: ERROR_CRC is 23 and gives 0x04. Later numbers such as ERROR_IO_DEVICE lie
  // outside that run and need a choice of their own. For that one the request decides: a read
  // gives a read fault, a write or a close a write fault.
  const CriticalCase cases[] = {
      {"write-protected", ERROR_WRITE_PROTECT, R::kCreate, critical_code::kWriteProtected},
      {"bad unit", ERROR_BAD_UNIT, R::kOpen, critical_code::kBadUnit},
      {"not ready", ERROR_NOT_READY, R::kOpen, critical_code::kNotReady},
      {"data error", ERROR_CRC, R::kRead, 0x04},
      {"unknown medium", ERROR_NOT_DOS_DISK, R::kOpen, critical_code::kBadMedium},
      {"out of paper", ERROR_OUT_OF_PAPER, R::kWrite, critical_code::kOutOfPaper},
      {"write fault", ERROR_WRITE_FAULT, R::kWrite, critical_code::kWriteFault},
      {"read fault", ERROR_READ_FAULT, R::kRead, critical_code::kReadFault},
      {"general failure", ERROR_GEN_FAILURE, R::kClose, 0x0C},
      {"wrong disk", ERROR_WRONG_DISK, R::kRead, 0x0F},
      {"device I/O on a read", ERROR_IO_DEVICE, R::kRead, critical_code::kReadFault},
      {"device I/O on a write", ERROR_IO_DEVICE, R::kWrite, critical_code::kWriteFault},
      {"device I/O on a close", ERROR_IO_DEVICE, R::kClose, critical_code::kWriteFault},
      {"device gone", ERROR_DEV_NOT_EXIST, R::kOpen, critical_code::kNotReady},
      {"no medium", ERROR_NO_MEDIA_IN_DRIVE, R::kRename, critical_code::kNotReady},
      {"unrecognised medium", ERROR_UNRECOGNIZED_MEDIA, R::kOpen, critical_code::kBadMedium},
  };
  for (const CriticalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const DosFailure outcome = MapWin32Error(c.error, c.request);
    EXPECT_TRUE(outcome.critical);
    EXPECT_EQ(outcome.critical_code, c.critical_code);
    // Ignored, the request fails with access denied and MS-DOS's extended error for it.
    EXPECT_EQ(outcome.code, dos_error::kAccessDenied);
    // A data error, for example, has critical code 0x04 and extended error 0x04 + 0x13 = 0x17,
    // which is 23.
    EXPECT_EQ(outcome.extended, c.critical_code + 0x13);
  }
}

// disk_full is set apart from the code: creating on a full disk returns access denied, as the
// first table expects, and still carries the flag. ERROR_ACCESS_DENIED itself returns the same
// code without it, so a caller must look at the flag to tell the two apart. A write fault is a
// device error and does not count as a full disk.
TEST(Win32ErrorMapping, OnlyFullDisksStopAWriteShort) {
  for (const FileRequest request : {FileRequest::kCreate, FileRequest::kWrite}) {
    EXPECT_TRUE(MapWin32Error(ERROR_DISK_FULL, request).disk_full);
    EXPECT_TRUE(MapWin32Error(ERROR_HANDLE_DISK_FULL, request).disk_full);
    EXPECT_FALSE(MapWin32Error(ERROR_ACCESS_DENIED, request).disk_full);
    EXPECT_FALSE(MapWin32Error(ERROR_WRITE_FAULT, request).disk_full);
  }
}

}  // namespace
}  // namespace tambriol::platform
