/*
 * Turns requests and their outcomes into lines of text. Describe starts from the kind's word and
 * adds the arguments that kind uses, but gathers the outcome apart, so that what fired can stand
 * before it or replace it. DescribeEach splits a run of console bytes into single requests and
 * sends each through Describe. The request itself is never changed.
 */
#include "tests/support/simulated_dos/request.h"

#include <array>
#include <cstddef>
#include <cstdio>

namespace tambriol::platform {
namespace {

// The value is shown only where it is a handle or a count: a success with value 5 reads "5" for an
// open, but "ok" for a close.
std::string ResultText(const DosResult& result, bool handle_or_count) {
  if (!result.ok()) return "error " + std::to_string(result.error);
  return handle_or_count ? std::to_string(result.value) : "ok";
}

std::string_view OnOff(bool on) { return on ? "on" : "off"; }

}  // namespace

std::string_view ByteText(std::uint8_t byte) {
  // Entry i holds byte i, filled in at compile time. Being static, the table outlives the views
  // given out of it.
  static constexpr std::array<char, 256> kEveryByte = [] {
    std::array<char, 256> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
    return bytes;
  }();
  // The length is given outright, because the table has no terminators and 00 is a byte like the
  // others.
  return {&kEveryByte[byte], 1};
}

std::string Hex2(unsigned value) {
  char text[8];
  // The mask keeps the text at two digits whatever comes in: 0x124 gives "24".
  std::snprintf(text, sizeof text, "%02X", value & 0xFFU);
  return text;
}

bool IsFileRequest(RequestKind kind) {
  switch (kind) {
    case RequestKind::kOpen:
    case RequestKind::kCreate:
    case RequestKind::kRead:
    case RequestKind::kWrite:
    case RequestKind::kClose:
    case RequestKind::kRename:
    case RequestKind::kGetCurrentDirectory:
      return true;
    // A kind added to the enumeration does not count as a file request until it is listed above.
    default:
      return false;
  }
}

std::string_view KindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::kGetVersion:
      return "version";
    case RequestKind::kGetCurrentDrive:
      return "drive";
    case RequestKind::kGetCurrentDirectory:
      return "directory";
    case RequestKind::kOpen:
      return "open";
    case RequestKind::kCreate:
      return "create";
    case RequestKind::kRead:
      return "read";
    case RequestKind::kWrite:
      return "write";
    case RequestKind::kClose:
      return "close";
    case RequestKind::kGetExtendedError:
      return "extended error";
    case RequestKind::kRename:
      return "rename";
    case RequestKind::kGetDate:
      return "date";
    case RequestKind::kConsoleOutput:
      return "console";
    case RequestKind::kWaitKey:
      return "wait key";
    case RequestKind::kGetBreakChecking:
      return "get break";
    case RequestKind::kSetBreakChecking:
      return "set break";
    case RequestKind::kDiskReset:
      return "disk reset";
    case RequestKind::kGetVector:
      return "get vector";
    case RequestKind::kSetVector:
      return "set vector";
    case RequestKind::kGetDeviceInfo:
      return "device info";
    case RequestKind::kEndProgram:
      return "end";
    case RequestKind::kEndProgramDos1:
      return "end dos1";
    case RequestKind::kPause:
      return "pause";
    case RequestKind::kGetCursorShown:
      return "get cursor";
    case RequestKind::kSetCursorShown:
      return "set cursor";
    case RequestKind::kGetLoadSegment:
      return "load segment";
    case RequestKind::kHasDataSpace:
      return "data space";
    case RequestKind::kAllocateChannelBlock:
      return "allocate channel";
    case RequestKind::kFreeChannelBlock:
      return "free channel";
    case RequestKind::kGetTextSpaceSize:
      return "text space";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler that
  // checks enumerations can point out a new kind without a word.
  return "?";
}

std::string Request::Describe() const {
  // The view is copied into a string of its own, since the arguments are appended to it.
  std::string text(KindName(kind));
  // The result part, which a fired critical error replaces: such a request never
  // came back with a result of its own.
  std::string outcome;
  switch (kind) {
    case RequestKind::kGetCurrentDirectory:
      text.append(" ").append(path);
      outcome = ResultText(result, false);
      break;
    case RequestKind::kOpen:
      text.append(" ").append(path).append(value == 0 ? " read" : " write");
      outcome = ResultText(result, true);
      break;
    case RequestKind::kCreate:
      text.append(" ").append(path);
      outcome = ResultText(result, true);
      break;
    case RequestKind::kRead:
    case RequestKind::kWrite:
      // This is the size asked for; the outcome gives the count really moved, which is smaller
      // when a read meets the end of the file.
      text += " " + std::to_string(handle) + " " + std::to_string(size);
      outcome = ResultText(result, true);
      break;
    case RequestKind::kClose:
      text += " " + std::to_string(handle);
      outcome = ResultText(result, false);
      break;
    case RequestKind::kRename:
      text.append(" ").append(path).append(" ").append(second_path);
      outcome = ResultText(result, false);
      break;
    case RequestKind::kConsoleOutput:
      // A console request that carries no bytes is still shown with one, as "console 00".
      if (bytes.empty()) text += " 00";
      for (const char byte : bytes) text += " " + Hex2(static_cast<unsigned char>(byte));
      break;
    case RequestKind::kSetBreakChecking:
    case RequestKind::kSetCursorShown:
      text += " " + std::string(OnOff(value != 0));
      break;
    case RequestKind::kGetVector:
    case RequestKind::kSetVector:
      text += " " + Hex2(value);
      break;
    case RequestKind::kGetDeviceInfo:
      text += " " + std::to_string(handle);
      break;
    case RequestKind::kEndProgram:
      text += " " + std::to_string(value);
      break;
    case RequestKind::kAllocateChannelBlock:
      // The flag decides here, not the result, which is kept for file requests. A block that was
      // allocated adds nothing to the line.
      if (fault) outcome = "no memory";
      break;
    default:
      break;
  }
  // Returns before the outcome is added: a read of 512 bytes from handle 5 becomes "read 5 512 ->
  // critical 0A".
  if (fired.starts_with("critical")) return text.append(" -> ").append(fired);
  // Other marks keep the outcome after them: "read 5 512 [interrupt 00] -> 24".
  if (!fired.empty()) text.append(" [").append(fired).append("]");
  if (!outcome.empty()) text += " -> " + outcome;
  return text;
}

std::vector<std::string> Request::DescribeEach() const {
  // Whatever stands for one request, even a console output without bytes, gives exactly one line.
  if (kind != RequestKind::kConsoleOutput || bytes.size() <= 1) return {Describe()};
  std::vector<std::string> lines;
  lines.reserve(bytes.size());
  // The copy carries over the other fields, so a mark on the entry appears on each of its lines.
  // Its size stays that of the whole run, which console lines do not print.
  Request single = *this;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Narrows the view to one byte without copying the text, so the original's bytes must outlast
    // the loop.
    single.bytes = bytes.substr(i, 1);
    lines.push_back(single.Describe());
  }
  return lines;
}

}  // namespace tambriol::platform
