// The console of the Win32 stand-in: which events are keys, the key wait on the
// console and on other input. The console tests need a console: run the test
// program at a terminal (under Wine, at a pseudo-terminal) or they are skipped.

#include "platform/win32/console.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/native_dos.h"
#include "platform/win32/unique_handle.h"

namespace tambriol::platform {
namespace {

INPUT_RECORD Key(WORD virtual_key, char character, bool down = true) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.uChar.AsciiChar = character;
  return record;
}

TEST(Win32Console, KeystrokesAreKeysPressedThatMsDosWouldHandOver) {
  struct Case {
    const char* name;
    INPUT_RECORD record;
    bool keystroke;
  };
  INPUT_RECORD mouse{};
  mouse.EventType = MOUSE_EVENT;
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  const Case cases[] = {
      {"a letter", Key('A', 'a'), true},
      {"Enter", Key(VK_RETURN, '\r'), true},
      {"an arrow key, without a character", Key(VK_LEFT, 0), true},
      {"a letter released", Key('A', 'a', false), false},
      {"Shift alone", Key(VK_SHIFT, 0), false},
      {"Ctrl alone", Key(VK_CONTROL, 0), false},
      {"Alt alone", Key(VK_MENU, 0), false},
      {"Caps Lock", Key(VK_CAPITAL, 0), false},
      {"the mouse", mouse, false},
      {"the focus", focus, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsKeystroke(c.record), c.keystroke);
  }
}

struct Pipe {
  Pipe() {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (::CreatePipe(&read_end, &write_end, nullptr, 0)) {
      reader = UniqueHandle(read_end);
      writer = UniqueHandle(write_end);
    }
  }
  UniqueHandle reader;
  UniqueHandle writer;
};

TEST(Win32Console, InputThatIsNoConsoleGivesItsNextByte) {
  Pipe pipe;
  ASSERT_TRUE(pipe.reader.valid());
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(pipe.writer.get(), "kz", 2, &written, nullptr));
  EXPECT_EQ(WaitForKey(pipe.reader.get()), 'k');
  EXPECT_EQ(WaitForKey(pipe.reader.get()), 'z');
  pipe.writer.Reset();
  EXPECT_EQ(WaitForKey(pipe.reader.get()), 0);  // the end of input
}

// The console's input buffer, when this process has a console.
UniqueHandle ConsoleInput() {
  UniqueHandle input(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  DWORD mode = 0;
  if (input.valid() && !::GetConsoleMode(input.get(), &mode)) input.Reset();
  return input;
}

void Type(HANDLE input, const INPUT_RECORD& record) {
  DWORD written = 0;
  ASSERT_TRUE(::WriteConsoleInputA(input, &record, 1, &written));
  ASSERT_EQ(written, 1U);
}

TEST(Win32Console, WaitDiscardsTypedAheadKeysAndTakesTheNextKeystroke) {
  const UniqueHandle input = ConsoleInput();
  if (!input.valid()) GTEST_SKIP() << "no console";
  DWORD mode_before = 0;
  ASSERT_TRUE(::GetConsoleMode(input.get(), &mode_before));
  Type(input.get(), Key('A', 'a'));  // typed ahead: discarded
  std::thread typist([&] {
    // Only once the wait has discarded what was typed ahead (or the time is up).
    DWORD pending = 1;
    for (int i = 0;
         i < 500 && ::GetNumberOfConsoleInputEvents(input.get(), &pending) && pending != 0; ++i) {
      ::Sleep(10);
    }
    Type(input.get(), Key(VK_SHIFT, 0));
    Type(input.get(), Key('Q', 'q'));
    Type(input.get(), Key('Q', 'q', false));
  });
  const std::uint8_t key = WaitForKey(input.get());
  typist.join();
  EXPECT_EQ(key, 'q');
  DWORD mode_after = 0;
  ASSERT_TRUE(::GetConsoleMode(input.get(), &mode_after));
  EXPECT_EQ(mode_after, mode_before);
  ::FlushConsoleInputBuffer(input.get());
}

TEST(Win32Console, ConsoleIsDescribedAsTheConsole) {
  const UniqueHandle input = ConsoleInput();
  if (!input.valid()) GTEST_SKIP() << "no console";
  const DeviceInfo info = DescribeDevice(input.get());
  EXPECT_TRUE(info.character_device);
  EXPECT_TRUE(info.console_input);
  EXPECT_TRUE(info.console_output);
}

}  // namespace
}  // namespace tambriol::platform
