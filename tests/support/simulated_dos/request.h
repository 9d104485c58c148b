#pragma once
// One MS-DOS request as a program made it, with its outcome: what the request record
// keeps, and what fault injection counts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"

namespace tambriol::platform {

// What function 47h answers for a drive whose directory cannot be had: its only code.
inline constexpr std::uint16_t kInvalidDrive = 15;

enum class RequestKind : std::uint8_t {
  kGetVersion,
  kGetCurrentDrive,
  kGetCurrentDirectory,
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kClose,
  kGetExtendedError,
  kRename,
  kGetDate,
  kConsoleOutput,
  kWaitKey,
  kGetBreakChecking,
  kSetBreakChecking,
  kDiskReset,
  kGetVector,
  kSetVector,
  kGetDeviceInfo,
  kEndProgram,
  kEndProgramDos1,
  kPause,
  kGetCursorShown,
  kSetCursorShown,
  kGetLoadSegment,
  kHasDataSpace,
  kAllocateChannelBlock,
  kFreeChannelBlock,
  kGetTextSpaceSize,
};

// Open, create, read, write, close, rename and the current directory: the requests
// that reach a disk and can fail with an MS-DOS error code.
bool IsFileRequest(RequestKind kind);

// The request's word in descriptions: "open", "write", "disk reset", ...
std::string_view KindName(RequestKind kind);

// One request as the program made it, with its outcome. Its texts are views: of the
// caller's strings while it passes down (made for every request at every layer, so
// it is cheap to make), of the record's own copies once recorded. In the record, one
// console output stands for a run of consecutive ones: its bytes in order, `size` of
// them.
struct Request {
  RequestKind kind{};
  std::string_view path{};         // open, create, rename (old), current directory (drive)
  std::string_view second_path{};  // rename (new)
  Handle handle = 0;               // read, write, close, device info
  std::size_t size = 0;            // bytes asked for by read or write; console outputs made
  // Open: the access (0 read, 1 write); vectors: the interrupt number; end: the exit
  // code; setting break checking or the cursor: 1 for on.
  unsigned value = 0;
  std::string_view bytes{};  // bytes written (write, console output)
  DosResult result{};        // file requests
  bool fault = false;        // an injected failure fired here
  // What a fired critical error or interrupt did: "critical 0A", "interrupt 00".
  std::string_view fired{};

  // "open C:\TAMBRIOL.INI read -> 5", "read 5 512 -> 24", "write 5 0 -> 0",
  // "close 5 -> ok", "rename C:\CONSOLE C:\24-03-15.001 -> error 5", "date", ...
  // A critical error ends the line with "-> critical 0A"; an interrupt adds
  // " [interrupt 00]" before the result.
  // A run of console outputs is "console 0D 0A".
  [[nodiscard]] std::string Describe() const;
  // One line per request it stands for: "console 0D", "console 0A" for a run.
  [[nodiscard]] std::vector<std::string> DescribeEach() const;
};

// A console output's byte as a one-byte text that lasts: a view of a table rather than
// of a local, which would cost the sanitizers' stack bookkeeping on every byte.
std::string_view ByteText(std::uint8_t byte);

// Two hexadecimal digits, as codes and interrupt numbers are written.
std::string Hex2(unsigned value);

}  // namespace tambriol::platform
