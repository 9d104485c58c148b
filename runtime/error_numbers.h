#pragma once
// The run-time error numbers a run can meet, and the message groups of failure codes.

#include <cstdint>

namespace tambriol::runtime {

// Unsigned 16 bits: error number in the low byte, message group in the high byte.
using FailureCode = std::uint16_t;
using ErrorNumber = std::uint8_t;

namespace group {
inline constexpr std::uint8_t kRunTimeError = 0x10;  // high byte 0 reads as this group too
inline constexpr std::uint8_t kLabel = 0x80;
inline constexpr std::uint8_t kStartUp = 0x98;
}  // namespace group

namespace error {
inline constexpr ErrorNumber kSyntax = 2;
inline constexpr ErrorNumber kArgumentOutOfRange = 5;
inline constexpr ErrorNumber kOverflow = 6;
inline constexpr ErrorNumber kOutOfMemory = 7;
inline constexpr ErrorNumber kDivisionByZero = 11;
inline constexpr ErrorNumber kTypeMismatch = 13;
inline constexpr ErrorNumber kOutOfTextSpace = 14;
inline constexpr ErrorNumber kTextExpressionTooComplex = 16;
inline constexpr ErrorNumber kDeviceNoResponse = 24;
inline constexpr ErrorNumber kDeviceFault = 25;
inline constexpr ErrorNumber kOutOfPaper = 27;
inline constexpr ErrorNumber kBadFileNameOrNumber = 52;
inline constexpr ErrorNumber kFileNotFound = 53;
inline constexpr ErrorNumber kBadFileMode = 54;
inline constexpr ErrorNumber kAlreadyOpen = 55;
inline constexpr ErrorNumber kDeviceIoError = 57;
inline constexpr ErrorNumber kFileAlreadyExists = 58;
inline constexpr ErrorNumber kDiskFull = 61;
inline constexpr ErrorNumber kPastEndOfFile = 62;
inline constexpr ErrorNumber kBadFileName = 64;
inline constexpr ErrorNumber kTooManyFiles = 67;
inline constexpr ErrorNumber kDeviceUnavailable = 68;
inline constexpr ErrorNumber kWriteProtected = 70;
inline constexpr ErrorNumber kDiskNotReady = 71;
inline constexpr ErrorNumber kDiskMediaError = 72;
inline constexpr ErrorNumber kRenameAcrossDisks = 74;
inline constexpr ErrorNumber kPathAccessError = 75;
inline constexpr ErrorNumber kPathNotFound = 76;
inline constexpr ErrorNumber kUndefined = 255;
}  // namespace error

namespace startup_failure {
inline constexpr FailureCode kDosTooOld = 0x9800;
inline constexpr FailureCode kOutOfMemory = 0x9802;
}  // namespace startup_failure

// The failures of start-up itself: their report is the text alone, and no prompt follows.
constexpr bool IsStartUpFailure(FailureCode code) { return (code >> 8) == group::kStartUp; }

}  // namespace tambriol::runtime
