// Critical errors: every row of the mapping, the abandoned request, the ignore
// answer during the handler's own disk reset, and sharing violations by DOS version.

#include "runtime/critical_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/call_site.h"
#include "runtime/message_catalogue.h"
#include "runtime/run_end.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

using platform::Fault;
using platform::RequestKind;
using platform::SimulatedDos;

// Bit 15 of the attribute word. It selects the character-device numbers only when the error is not
// reported as a disk error.
constexpr std::uint16_t kCharacter = platform::kCharacterDeviceAttribute;
// Bit 15 stays clear here, so rows with this value must give the same numbers as a plain block
// device. A handler that tested the top bit of the low byte instead of the high one would fail
// them.
constexpr std::uint16_t kBit7 = 0x0080;

// The channel layer's procedure that lets go of the abandoned request's channel.
struct AbandonProbe {
  static inline int calls = 0;
  // Keeps the previous row's value when Abandon does not run, so it means something only together
  // with calls being 1.
  static inline std::size_t console_bytes = 0;
  static inline SimulatedDos* dos = nullptr;
  // Registered as a plain function address, which cannot carry captures, so everything it needs or
  // finds out goes through the static fields.
  static void Abandon() {
    ++calls;
    console_bytes = dos->Console().size();
  }
};

struct CriticalCase {
  const char* row;
  std::uint8_t code;
  bool disk;
  std::uint16_t attributes;
  ErrorNumber expected;
};

// The same code can end in different numbers: 02h is kDeviceNoResponse for a character device but
// kDiskNotReady for a disk or block device, whereas 00h, 09h and 0Ah give one number for either.
constexpr CriticalCase kRows[] = {
    {"write-protected", 0x00, true, 0, error::kWriteProtected},
    {"write-protected, printer", 0x00, false, kCharacter, error::kWriteProtected},
    {"bad unit", 0x01, true, 0, error::kDeviceUnavailable},
    {"out of paper", 0x09, false, kCharacter, error::kOutOfPaper},
    {"out of paper, reported as disk", 0x09, true, 0, error::kOutOfPaper},
    {"write fault", 0x0A, true, 0, error::kDeviceFault},
    {"write fault, character device", 0x0A, false, kCharacter, error::kDeviceFault},
    {"character device not ready", 0x02, false, kCharacter, error::kDeviceNoResponse},
    {"character device, other code", 0x0B, false, kCharacter, error::kDeviceIoError},
    {"character device, bad medium", 0x07, false, kCharacter, error::kDeviceIoError},
    {"disk not ready", 0x02, true, 0, error::kDiskNotReady},
    {"disk, unrecognised medium", 0x07, true, 0, error::kDiskMediaError},
    {"disk, other code", 0x0B, true, 0, error::kDeviceIoError},
    {"disk, code 0Ch", 0x0C, true, 0, error::kDeviceIoError},
    // Non-disk errors of a block device (bit 15 clear) take the disk rows; bit 7
    // says nothing about the kind of device.
    {"block device not ready", 0x02, false, 0, error::kDiskNotReady},
    {"block device with bit 7, bad medium", 0x07, false, kBit7, error::kDiskMediaError},
    {"block device, other code", 0x0B, false, kBit7, error::kDeviceIoError},
    // A disk report is a disk error whatever the attribute word says.
    {"disk report with bit 15", 0x02, true, kCharacter, error::kDiskNotReady},
};

// Each row gets its own SimulatedDos whose first open fails with the row's critical error. The run
// must end inside that open, and its number must show in both the exit code and the report.
TEST(CriticalErrorTest, EveryRowOfTheMappingEndsTheRunWithItsNumber) {
  for (const CriticalCase& c : kRows) {
    SCOPED_TRACE(c.row);
    SimulatedDos dos;
    dos.SetConsole(false, false);
    dos.SetFile("TAMBRIOL.INI", "");
    dos.InjectAtKind(RequestKind::kOpen, 1, Fault::Critical(c.code, c.disk, c.attributes));
    // The probe's fields are static and outlive a row; without this the count would add up over
    // the table.
    AbandonProbe::calls = 0;
    AbandonProbe::dos = &dos;
    bool resumed = false;
    const auto outcome = testing::RunProgram(dos, [&] {
      RegisterAbandonRequest(&AbandonProbe::Abandon);
      Call(0x0B05, [&] {
        static_cast<void>(platform::Dos().Open("C:\\TAMBRIOL.INI", platform::Access::kReadOnly));
        // Reached only if Open returns to its caller, which a critical error must not let happen.
        resumed = true;
      });
    });
    EXPECT_FALSE(resumed);
    EXPECT_EQ(outcome.exit_code, c.expected);
    EXPECT_EQ(outcome.console,
              testing::Report(testing::FromShiftJis(FailureText(c.expected)), "1A2F:0B05"));
    EXPECT_EQ(AbandonProbe::calls, 1);
    EXPECT_EQ(AbandonProbe::console_bytes, 0U);  // let go before the report
    // The code alone decides on the reset: the printer row with 00h expects one as well, though it
    // is not a disk error.
    const int disk_resets = c.code == 0x00 ? 1 : 0;
    EXPECT_EQ(dos.Describe({RequestKind::kDiskReset}).size(), disk_resets);
  }
}

// Two faults are nested: the rename reports write-protected, then the handler's reset reports not
// ready (02h). If the second were handled like the first, the run would end with kDiskNotReady
// instead.
TEST(CriticalErrorTest, ErrorDuringItsOwnDiskResetIsIgnored) {
  SimulatedDos dos;
  dos.SetConsole(false, false);
  dos.SetFile("CONSOLE", "log");
  dos.InjectAtKind(RequestKind::kRename, 1, Fault::Critical(0x00));
  dos.InjectAtKind(RequestKind::kDiskReset, 1, Fault::Critical(0x02));
  const auto outcome = testing::RunProgram(
      dos, [] { Call(0x0123, [] { platform::Dos().Rename("C:\\CONSOLE", "C:\\24-03-15.001"); }); });
  EXPECT_EQ(outcome.exit_code, error::kWriteProtected);
  EXPECT_EQ(outcome.console,
            testing::Report("ファイル･ディスクが書き込み禁止です(ERR=70)", "1A2F:0123"));
  // A single entry also shows that the failed reset is not tried again.
  EXPECT_EQ(dos.Describe({RequestKind::kDiskReset}),
            std::vector<std::string>{"disk reset -> critical 02"});
}

// All cases inject critical code 02h, so only the version and the extended error can change the
// result: DOS 3 with 20h gives kWriteProtected, with 15h it stays kDiskNotReady.
TEST(CriticalErrorTest, SharingAndLockViolationsCountFromDos3On) {
  struct Case {
    std::uint8_t major;
    std::uint16_t extended;
    ErrorNumber expected;
    bool asks_extended_error;
  };
  constexpr Case kCases[] = {
      {3, 0x20, error::kWriteProtected, true}, {3, 0x21, error::kWriteProtected, true},
      {6, 0x20, error::kWriteProtected, true}, {3, 0x15, error::kDiskNotReady, true},
      {2, 0x20, error::kDiskNotReady, false},  // DOS 2 has no extended error
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "DOS " << +c.major << ", extended " << c.extended);
    SimulatedDos dos;
    dos.SetVersion(c.major, 30);
    dos.SetConsole(false, false);
    dos.SetFile("TAMBRIOL.INI", "");
    Fault fault = Fault::Critical(0x02);
    fault.extended = c.extended;
    dos.InjectAtKind(RequestKind::kOpen, 1, fault);
    const auto outcome = testing::RunProgram(dos, [] {
      static_cast<void>(platform::Dos().Open("C:\\TAMBRIOL.INI", platform::Access::kWriteOnly));
    });
    EXPECT_EQ(outcome.exit_code, c.expected);
    EXPECT_EQ(dos.Describe({RequestKind::kGetExtendedError}).size(), c.asks_extended_error ? 1 : 0);
  }
}

TEST(CriticalErrorTest, AsksTheVersionAfterTheErrorAndBeforeLettingGo) {
  SimulatedDos dos;
  dos.SetConsole(false, false);
  dos.SetFile("TAMBRIOL.INI", "");
  dos.InjectAtKind(RequestKind::kOpen, 1, Fault::Critical(0x00));
  testing::RunProgram(dos, [] {
    static_cast<void>(platform::Dos().Open("C:\\TAMBRIOL.INI", platform::Access::kWriteOnly));
  });
  const auto requests =
      dos.Describe({RequestKind::kOpen, RequestKind::kDiskReset, RequestKind::kGetExtendedError,
                    RequestKind::kGetVersion, RequestKind::kConsoleOutput});
  // Stops the test here when the list is too short, since the iterators below would run past its
  // end.
  ASSERT_GE(requests.size(), 6U);
  // Element 0 precedes the failing open and is skipped. The first console byte after the error,
  // 0D, must come after the reset and both queries.
  EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.begin() + 6),
            (std::vector<std::string>{"open C:\\TAMBRIOL.INI write -> critical 00", "disk reset",
                                      "extended error", "version", "console 0D"}));
}

}  // namespace
}  // namespace tambriol::runtime
