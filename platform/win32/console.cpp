#include "platform/win32/console.h"

namespace tambriol::platform {
namespace {

std::uint8_t ReadOneByte(HANDLE input) {
  std::uint8_t byte = 0;
  DWORD count = 0;
  if (!::ReadFile(input, &byte, 1, &count, nullptr) || count != 1) return 0;
  return byte;
}

}  // namespace

DeviceInfo DescribeDevice(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) return {true, true, true};
  if (::GetFileType(handle) == FILE_TYPE_CHAR) return {true, false, false};
  return {};
}

bool IsKeystroke(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return false;
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return false;
    default:
      return true;
  }
}

std::uint8_t WaitForKey(HANDLE input) {
  DWORD mode = 0;
  if (!::GetConsoleMode(input, &mode)) return ReadOneByte(input);
  // Console input events are never echoed, and Ctrl+C still ends the program as
  // the system's own handler decides.
  ::FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record{};
    DWORD count = 0;
    if (!::ReadConsoleInputA(input, &record, 1, &count)) return 0;
    if (count == 1 && IsKeystroke(record)) {
      return static_cast<std::uint8_t>(record.Event.KeyEvent.uChar.AsciiChar);
    }
  }
}

void WriteByte(HANDLE output, std::uint8_t byte) {
  // A failure here has no one left to be reported to.
  DWORD written = 0;
  ::WriteFile(output, &byte, 1, &written, nullptr);
}

}  // namespace tambriol::platform
