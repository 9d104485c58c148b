#pragma once
// What a failed system call means to the program: the DOS error code (with its
// extended error) that the callers decode, or a device error that MS-DOS would send
// to the critical-error routine instead of returning a code.

#include <cstdint>

namespace tambriol::platform {

// The request under way: EIO is a read fault for some and a write fault for others.
enum class PosixRequest : std::uint8_t { kOpen, kCreate, kRead, kWrite, kClose, kRename };

// MS-DOS's code for a failure that has no better name; callers take it as "any other".
inline constexpr std::uint16_t kGeneralFailure = 0x1F;

struct ErrnoOutcome {
  bool critical = false;
  std::uint8_t critical_code = 0;  // for the INT 24h routine, when critical
  // The request's result: for a critical error, what it returns when the routine
  // answers "ignore".
  std::uint16_t code = 0;
  std::uint16_t extended = 0;  // what 59h reports afterwards
};

// `directory_missing`: a directory on the way to the file does not exist, which
// turns ENOENT into "path not found".
ErrnoOutcome MapErrno(int error, PosixRequest request, bool directory_missing = false);

}  // namespace tambriol::platform
