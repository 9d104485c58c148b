#pragma once
// What a failed Win32 call means to the program: the DOS error code (with its
// extended error) that the callers decode, or a device error that MS-DOS would send
// to the critical-error routine instead of returning a code. Win32's error numbers
// below 59h are MS-DOS's own extended errors, so most of them pass through as such.

#include <cstdint>

namespace tambriol::platform {

// The request under way: a general I/O error is a read fault for some and a write
// fault for others, and a full disk means something else when creating a file.
enum class Win32Request : std::uint8_t { kOpen, kCreate, kRead, kWrite, kClose, kRename };

struct Win32Outcome {
  bool critical = false;
  std::uint8_t critical_code = 0;  // for the INT 24h routine, when critical
  // The request's result: for a critical error, what it returns when the routine
  // answers "ignore".
  std::uint16_t code = 0;
  std::uint16_t extended = 0;  // what 59h reports afterwards
};

// `error`: what GetLastError gave.
Win32Outcome MapWin32Error(std::uint32_t error, Win32Request request);

// A write that this stops has found the disk full: its short count says so.
bool IsDiskFull(std::uint32_t error);

}  // namespace tambriol::platform
