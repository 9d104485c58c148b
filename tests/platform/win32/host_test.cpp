// The Win32 stand-in beyond its files: date, settings, vectors, processor faults,
// console output, the standard handles and the end of the program.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/dos_date.h"
#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "platform/win32/processor_faults.h"
#include "platform/win32/unique_handle.h"
#include "tests/platform/stand_in_test_support.h"
#include "tests/platform/win32/test_support.h"

namespace tambriol::platform {
namespace {

// The local time is read before and after GetDate, so a midnight between the calls skips the test
// instead of failing it.
TEST(NativeDos, DateIsTodaysLocalDate) {
  NativeDos dos;
  SYSTEMTIME before{};
  ::GetLocalTime(&before);
  const DosDate date = dos.GetDate();
  SYSTEMTIME after{};
  ::GetLocalTime(&after);
  if (before.wDay != after.wDay) GTEST_SKIP() << "the date changed during the test";
  // Only the year goes through ClampToDosRange; month and day must equal the system's own.
  EXPECT_EQ(date.year, ClampToDosRange(after.wYear, after.wMonth, after.wDay).year);
  EXPECT_EQ(date.month, after.wMonth);
  EXPECT_EQ(date.day, after.wDay);
}

// The system's own "drive not ready" box stands for MS-DOS's abort, retry, ignore.
TEST(NativeDos, SystemAsksNothingOfTheUserWhileItLives) {
  // The error mode belongs to the whole process, so the inner block ends the NativeDos first and
  // the last check then finds the old mode back.
  const UINT before = ::GetErrorMode();
  {
    const NativeDos dos;
    EXPECT_NE(::GetErrorMode() & SEM_FAILCRITICALERRORS, 0U);
    EXPECT_NE(::GetErrorMode() & SEM_NOOPENFILEERRORBOX, 0U);
  }
  EXPECT_EQ(::GetErrorMode(), before);
}

// Turns the entry into a vector into an exit code, which is all that a death test sees of its
// child process. Enter does not return, so it has no answer to give.
class ExitingRoutine final : public InterruptRoutine {
 public:
  explicit ExitingRoutine(UINT code) : code_(code) {}
  // As the program's own routine: never back.
  InterruptAnswer Enter(const CriticalError* /*critical*/) override { ::ExitProcess(code_); }

 private:
  UINT code_;
};

TEST(Win32ProcessorFaults, ArithmeticExceptionsStandForTheirInterrupts) {
  struct Case {
    const char* name;
    DWORD code;
    bool arithmetic;
    std::uint8_t vector;
  };
  // Of the arithmetic codes only the integer division by zero gives kDivideError; the
  // floating-point one goes to kOverflow with the rest. The 0 in the last two rows is not
  // compared.
  const Case cases[] = {
      {"integer division by zero", EXCEPTION_INT_DIVIDE_BY_ZERO, true, vector::kDivideError},
      {"integer overflow", EXCEPTION_INT_OVERFLOW, true, vector::kOverflow},
      {"floating-point division by zero", EXCEPTION_FLT_DIVIDE_BY_ZERO, true, vector::kOverflow},
      {"floating-point overflow", EXCEPTION_FLT_OVERFLOW, true, vector::kOverflow},
      {"SSE fault", 0xC00002B4, true, vector::kOverflow},
      {"access violation", EXCEPTION_ACCESS_VIOLATION, false, 0},
      {"breakpoint", EXCEPTION_BREAKPOINT, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0xFF is no vector of the table, so a number that ArithmeticVector left unset fails the
    // comparison below.
    std::uint8_t number = 0xFF;
    EXPECT_EQ(ArithmeticVector(c.code, number), c.arithmetic);
    if (c.arithmetic) {
      EXPECT_EQ(number, c.vector);
    }
  }
}

// The routine ends the process with an exit code of its own, so each fault runs in
// a child process.
void FaultWithRoutines(void (*fault)()) {
  // SetVector is given addresses, so the routines are static and outlast this call. Each exit code
  // is 40 plus the vector's number: 40 for 00h, 44 for 04h. A fault that came back would let the
  // function return, and EXPECT_EXIT would fail.
  static NativeDos dos;
  static ExitingRoutine division(40);
  static ExitingRoutine overflow(44);
  dos.SetVector(vector::kDivideError, &division);
  dos.SetVector(vector::kOverflow, &overflow);
  fault();
}

// Volatile keeps the division at run time: the compiler can neither work it out beforehand nor
// drop it for an unused result.
volatile int zero = 0;
volatile int dividend = 7;
volatile int quotient = 0;

TEST(Win32ProcessorFaultsDeathTest, RealDivisionByZeroEntersVector00h) {
  EXPECT_EXIT(FaultWithRoutines([] { quotient = dividend / zero; }), ::testing::ExitedWithCode(40),
              "");
}

TEST(Win32ProcessorFaultsDeathTest, OtherArithmeticExceptionsEnterVector04h) {
  // The exception is raised by its code, without any arithmetic; exit code 40 here would mean that
  // the wrong routine was entered.
  EXPECT_EXIT(FaultWithRoutines([] { ::RaiseException(EXCEPTION_INT_OVERFLOW, 0, 0, nullptr); }),
              ::testing::ExitedWithCode(44), "");
  EXPECT_EXIT(
      FaultWithRoutines([] { ::RaiseException(EXCEPTION_FLT_DIVIDE_BY_ZERO, 0, 0, nullptr); }),
      ::testing::ExitedWithCode(44), "");
}

TEST(Win32DosDeathTest, EndProgramEndsTheProcessWithItsCode) {
  EXPECT_EXIT(NativeDos().EndProgram(58), ::testing::ExitedWithCode(58), "");
  EXPECT_EXIT(NativeDos().EndProgram(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(NativeDos().EndProgramDos1(), ::testing::ExitedWithCode(1), "");
}

// A standard handle put in place for the length of one test.
class StandardHandleSwap {
 public:
  // The initializers run before the body, so the old handle is saved before it is replaced.
  // Neither handle is owned or closed here; the replacement must stay open while the swap lives.
  StandardHandleSwap(DWORD which, HANDLE replacement)
      : which_(which), saved_(::GetStdHandle(which)) {
    ::SetStdHandle(which, replacement);
  }
  ~StandardHandleSwap() { ::SetStdHandle(which_, saved_); }
  // A copy would put the saved handle back a second time, perhaps over a later swap.
  StandardHandleSwap(const StandardHandleSwap&) = delete;
  StandardHandleSwap& operator=(const StandardHandleSwap&) = delete;

 private:
  DWORD which_;
  HANDLE saved_;
};

TEST(NativeDos, ConsoleOutputPassesEveryByteUnchanged) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // All 262 bytes are written before this same thread reads any, so the pipe asks for room for
  // 65536; a full pipe would block the writing for good.
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const UniqueHandle reader(read_end);
  UniqueHandle writer(write_end);
  std::string sent;
  // An int counts to 256 and ends the loop; a byte would wrap from 255 to 0.
  for (int byte = 0; byte < 256; ++byte) sent += static_cast<char>(byte);
  // Line ends, 1Ah and bytes above 7Fh once more, in the sequences that a text mode or a code page
  // conversion would change.
  sent += "\r\n\n\x1A\x82\xA0";
  {
    const StandardHandleSwap swap(STD_OUTPUT_HANDLE, writer.get());
    NativeDos dos;
    for (const char c : sent) dos.ConsoleOutput(static_cast<std::uint8_t>(c));
  }
  // ReadFile reports the end of a pipe only once its last writing handle is closed; with this one
  // open the loop below would wait forever.
  writer.Reset();
  std::string received;
  char buffer[512];
  DWORD count = 0;
  while (::ReadFile(reader.get(), buffer, sizeof buffer, &count, nullptr) && count != 0) {
    received.append(buffer, count);
  }
  EXPECT_EQ(received, sent);
}

TEST(NativeDos, StandardHandlesAreDescribedByWhatTheyAre) {
  // Declared first and so destroyed last, after the handle on F is closed.
  const win32_test::ScratchWorkingDirectory scratch;
  win32_test::WriteFileBytes(scratch / L"F", "x");
  const UniqueHandle file(::CreateFileW((scratch / L"F").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  const UniqueHandle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const UniqueHandle pipe_reader(read_end);
  const UniqueHandle pipe_writer(write_end);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(nul.valid());

  const stand_in_test::DeviceCase<HANDLE> cases[] = {
      {"a file", file.get(), false, false},
      {"NUL", nul.get(), true, false},
      {"a pipe", pipe_reader.get(), false, false},
      {"no handle at all", INVALID_HANDLE_VALUE, false, false},
  };
  NativeDos dos;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    // One NativeDos serves all rows while the handles change under it, so GetDeviceInfo has to go
    // by the handle in place at the call. Each swap is undone before the next one.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE}) {
      const StandardHandleSwap swap(which, c.handle);
      stand_in_test::ExpectDescribed(dos.GetDeviceInfo(which == STD_INPUT_HANDLE ? 0 : 1), c);
    }
  }
  // The program's own files are never the console.
  EXPECT_FALSE(dos.GetDeviceInfo(5).character_device);
}

}  // namespace
}  // namespace tambriol::platform
