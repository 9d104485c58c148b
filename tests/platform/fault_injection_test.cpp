// Fault injection around an implementation with and without a discarding close: the
// file opened for writing must end old or new, never cut, and its handle let go.

#include "tests/support/simulated_dos/fault_injection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/simulated_dos/simulated_machine.h"

namespace tambriol::platform {
namespace {

constexpr char kOld[] = "old contents";
constexpr char kNew[] = "new";

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct RewriteCase {
  const char* what;
  bool discarding;  // the implementation underneath offers a discarding close
  RequestKind kind;
  int nth;
  Fault fault;
  const char* lands;
};

// What the file layer does: open, cut, write, close; and after a failure, close.
std::string Rewrite(const RewriteCase& c) {
  SimulatedMachine machine;
  machine.Drive().SetFile("F", kOld);
  FaultInjectingDos dos(machine, c.discarding ? &machine.Drive() : nullptr);
  dos.InjectAtKind(c.kind, c.nth, c.fault);
  const Handle handle = dos.Open("C:\\F", Access::kWriteOnly).value;
  const bool cut = dos.Write(handle, {}).ok();
  if (cut) {
    const DosResult written = dos.Write(handle, Bytes(kNew));
    EXPECT_EQ(written.ok() && written.value == 3, c.kind != RequestKind::kWrite || c.nth != 2);
  }
  static_cast<void>(dos.Close(handle));
  EXPECT_TRUE(dos.FaultFired());
  EXPECT_EQ(machine.Drive().OpenHandleCount(), 0);
  return *machine.Drive().File("F");
}

TEST(FaultInjectionTest, AFileWrittenInOneWriteEndsOldOrNew) {
  constexpr auto kWrite = RequestKind::kWrite;
  constexpr auto kClose = RequestKind::kClose;
  const std::vector<RewriteCase> cases = {
      // The drive drops the new contents of a handle with a failed write or close.
      {"denied cut, discarding", true, kWrite, 1, Fault::DosError(5), kOld},
      {"denied write, discarding", true, kWrite, 2, Fault::DosError(5), kOld},
      {"short write, discarding", true, kWrite, 2, Fault::ShortWrite(1), kOld},
      {"denied close, discarding", true, kClose, 1, Fault::DosError(5), kOld},
      // Without that, a failed first write is withheld and a later one passed down.
      {"denied cut, withheld", false, kWrite, 1, Fault::DosError(5), kOld},
      {"denied write, passed down", false, kWrite, 2, Fault::DosError(5), kNew},
      {"short write, passed down", false, kWrite, 2, Fault::ShortWrite(1), kNew},
      {"denied close, passed down", false, kClose, 1, Fault::DosError(5), kNew},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Rewrite(c), c.lands);
  }
}

TEST(FaultInjectionTest, InjectedFailureIsTheExtendedErrorUntilOneUnderneath) {
  SimulatedMachine machine;
  FaultInjectingDos dos(machine);
  dos.InjectAt(1, Fault::DosError(5, extended_error::kLockViolation));
  EXPECT_EQ(dos.Open("C:\\F", Access::kReadOnly).error, 5);
  EXPECT_EQ(dos.GetExtendedError(), extended_error::kLockViolation);
  EXPECT_EQ(dos.Open("C:\\F", Access::kReadOnly).error, dos_error::kFileNotFound);
  EXPECT_EQ(dos.GetExtendedError(), dos_error::kFileNotFound);
}

}  // namespace
}  // namespace tambriol::platform
