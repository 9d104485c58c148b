#pragma once
// What a failed system call means to the program: the DOS error code (with its
// extended error) that the callers decode, or a device error that MS-DOS would send
// to the critical-error routine instead of returning a code; or a full disk, which
// this mapping alone tells (ENOSPC, EDQUOT, EFBIG) and the writer makes a short write.

#include "platform/request_failures.h"

namespace tambriol::platform {

// `directory_missing`: a directory on the way to the file does not exist, which
// turns ENOENT into "path not found".
DosFailure MapErrno(int error, FileRequest request, bool directory_missing = false);

}  // namespace tambriol::platform
