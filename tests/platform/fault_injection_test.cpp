// Fault injection: around an implementation with and without a discarding close (the
// file opened for writing must end old or new, never cut, and its handle let go), and
// as the whole simulated MS-DOS uses it (counting, firing, what the record shows).

#include "tests/support/simulated_dos/fault_injection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/simulated_dos_test_support.h"
#include "tests/support/simulated_dos/simulated_machine.h"

namespace tambriol::platform {
namespace {

using ::testing::ElementsAre;
using FaultInjectionOnTheMachineTest = SimulatedDosTest;

// kNew is three bytes, the count a full write of it must report, and shorter than kOld. A file cut
// to nothing, or a mix of the two, equals neither string.
constexpr char kOld[] = "old contents";
constexpr char kNew[] = "new";

// One fault at the nth request of a kind, with the contents the file must hold afterwards. For
// writes the cut counts too: 1 is the empty write that cuts the file, 2 the write of the new
// bytes.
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
  // The second argument selects the two halves of the table: the drive where a discarding close is
  // on offer, null where the wrapper must do without one.
  FaultInjectingDos dos(machine, c.discarding ? &machine.Drive() : nullptr);
  dos.InjectAtKind(c.kind, c.nth, c.fault);
  const Handle handle = dos.Open("C:\\F", Access::kWriteOnly).value;
  // A write of no bytes at the start of the file cuts it to nothing. If it is refused, the new
  // bytes are not tried and only the close follows.
  const bool cut = dos.Write(handle, {}).ok();
  if (cut) {
    const DosResult written = dos.Write(handle, Bytes(kNew));
    // The write must be full unless it is the faulted one. A fault at write 1 does not get here
    // because the cut has failed, and a fault at the close comes later, so only the cases with
    // write 2 expect an error or a count other than 3.
    EXPECT_EQ(written.ok() && written.value == 3, c.kind != RequestKind::kWrite || c.nth != 2);
  }
  // The result is dropped because in the denied close cases this very request fails. The handle
  // count below shows that the handle is let go all the same.
  static_cast<void>(dos.Close(handle));
  // Without this check a case whose fault was not reached could still end with the expected
  // contents and pass.
  EXPECT_TRUE(dos.FaultFired());
  EXPECT_EQ(machine.Drive().OpenHandleCount(), 0);
  return *machine.Drive().File("F");
}

// The same denied write lands old with a discarding close and new without one. Once the cut has
// gone down, holding the next write back would leave an empty file, so it is passed down whole
// although the caller is told that it failed.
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

// No file F exists, so the two opens fail for different reasons. The first is answered by the
// fault, with 5 as its error and the lock violation as the extended one; the second fails in the
// drive, and its own code replaces the injected one.
TEST(FaultInjectionTest, InjectedFailureIsTheExtendedErrorUntilOneUnderneath) {
  SimulatedMachine machine;
  FaultInjectingDos dos(machine);
  dos.InjectAt(1, Fault::DosError(5, extended_error::kLockViolation));
  EXPECT_EQ(dos.Open("C:\\F", Access::kReadOnly).error, 5);
  EXPECT_EQ(dos.GetExtendedError(), extended_error::kLockViolation);
  EXPECT_EQ(dos.Open("C:\\F", Access::kReadOnly).error, dos_error::kFileNotFound);
  EXPECT_EQ(dos.GetExtendedError(), dos_error::kFileNotFound);
}

// --- Fault injection on the whole simulated MS-DOS -----------------------------------

TEST_F(FaultInjectionOnTheMachineTest, InjectAtCountsOnlyRequestsAtWhichTheFaultCanFire) {
  dos_.SetFile("F", "x");
  // Only the opens count here: the first is 1 and the second 2. A DOS error cannot fire at console
  // output, the date or the version, so those requests do not use up the count.
  dos_.InjectAt(2, Fault::DosError(2));
  dos_.ConsoleOutput('A');
  dos_.GetDate();
  EXPECT_TRUE(dos_.Open("C:\\F", Access::kReadOnly).ok());
  dos_.GetVersion();
  EXPECT_FALSE(dos_.FaultFired());
  EXPECT_EQ(dos_.Open("C:\\F", Access::kReadOnly).error, 2);
  EXPECT_TRUE(dos_.FaultFired());
  EXPECT_TRUE(dos_.Open("C:\\F", Access::kReadOnly).ok()) << "a fault fires once";
  // The record holds every request, counted or not. Console, date, open, version and open are
  // indexes 0 to 4, so the open that went through is 2 and the faulted one is 4.
  EXPECT_FALSE(dos_.Requests()[2].fault);
  EXPECT_TRUE(dos_.Requests()[4].fault);
}

TEST_F(FaultInjectionOnTheMachineTest, InjectAtKindCountsRequestsOfThatKind) {
  dos_.SetFile("F", "x");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  // Counting by kind includes requests at which the fault could not fire. The empty write is 1
  // although it cannot be short, so "abc" is 2 and only one of its three bytes is taken.
  dos_.InjectAtKind(RequestKind::kWrite, 2, Fault::ShortWrite(1));
  EXPECT_EQ(WriteText(dos_, handle, "").value, 0) << "the cut is the first write";
  EXPECT_EQ(WriteText(dos_, handle, "abc").value, 1);
}

TEST_F(FaultInjectionOnTheMachineTest, InjectAtKindAtARequestTheFaultCannotReachIsATestMistake) {
  dos_.SetFile("F", "x");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  // The chosen request is a write of no bytes, which cannot come up short. The injection throws
  // instead of waiting for a later write, so a wrong count in a test does not pass unnoticed.
  dos_.InjectAtKind(RequestKind::kWrite, 1, Fault::ShortWrite(1));
  EXPECT_THROW(WriteText(dos_, handle, ""), std::logic_error);
}

TEST_F(FaultInjectionOnTheMachineTest, ExtendedErrorIsTheCodeWhenTheFaultGivesNone) {
  // Both faults are armed at once. The extended error request between the two creations does not
  // count, so the second fault meets the second creation. The caller sees 5 both times; only the
  // extended error differs.
  dos_.InjectAt(1, Fault::DosError(5));
  dos_.InjectAt(2, Fault::DosError(5, extended_error::kCannotMake));
  EXPECT_EQ(dos_.Create("C:\\F").error, 5);
  EXPECT_EQ(dos_.GetExtendedError(), 5);
  EXPECT_EQ(dos_.Create("C:\\F").error, 5);
  EXPECT_EQ(dos_.GetExtendedError(), 0x52);
  EXPECT_FALSE(dos_.Exists("F")) << "a refused creation makes no file";
}

TEST_F(FaultInjectionOnTheMachineTest, DosErrorAtTheCurrentDirectoryMakesItUnavailable) {
  dos_.InjectAtKind(RequestKind::kGetCurrentDirectory, 1, Fault::DosError(15));
  std::string directory;
  // The caller learns only whether the request succeeded, so code 15 does not show here. The
  // second call succeeds because the fault is spent.
  EXPECT_FALSE(dos_.GetCurrentDirectory(0, directory));
  EXPECT_TRUE(dos_.GetCurrentDirectory(0, directory));
}

TEST_F(FaultInjectionOnTheMachineTest, CriticalErrorEntersTheRoutineWithWhatMsDosPasses) {
  // Built with false, the routine does not return to the request: RoutineTookOver is thrown out of
  // the call that entered it. Built with true, it returns and the request can finish.
  RecordingRoutine routine(false);
  dos_.SetVector(vector::kCriticalError, &routine);
  dos_.SetFile("F", "x");
  dos_.InjectAtKind(RequestKind::kOpen, 1,
                    Fault::Critical(critical_code::kNotReady, false, 0x8000));
  EXPECT_THROW(dos_.Open("C:\\F", Access::kReadOnly), RoutineTookOver);
  EXPECT_EQ(routine.entered, 1);
  EXPECT_TRUE(routine.got_critical);
  EXPECT_EQ(routine.last.code, critical_code::kNotReady);
  EXPECT_FALSE(routine.last.disk);
  EXPECT_EQ(routine.last.device_attributes, 0x8000);
  // The request is recorded with its critical code even though Open never returned to its caller.
  EXPECT_EQ(dos_.Requests().back().Describe(), "open C:\\F read -> critical 02");
}

TEST_F(FaultInjectionOnTheMachineTest, CriticalErrorAtAWriteOrCloseLeavesTheOldContents) {
  for (const RequestKind kind : {RequestKind::kWrite, RequestKind::kClose}) {
    SimulatedDos dos;
    RecordingRoutine routine(false);
    dos.SetVector(vector::kCriticalError, &routine);
    dos.SetFile("F", "old");
    const Handle handle = dos.Open("C:\\F", Access::kWriteOnly).value;
    // The cut is made before the fault is armed, so the write of "new" is write 1. The file has
    // already been cut through this handle, and its old contents must still come back.
    WriteText(dos, handle, "");
    dos.InjectAtKind(kind, 1, Fault::Critical(critical_code::kWriteFault));
    // For the write fault the exception leaves from the first statement and the close is not
    // reached. For the close fault the write succeeds and the close throws.
    const auto write_and_close = [&] {
      WriteText(dos, handle, "new");
      dos.Close(handle);
    };
    EXPECT_THROW(write_and_close(), RoutineTookOver);
    // What the routine does next: let the handle go without looking at the result.
    dos.Close(handle);
    EXPECT_EQ(dos.File("F"), "old");
    EXPECT_EQ(dos.OpenHandleCount(), 0);
  }
}

TEST_F(FaultInjectionOnTheMachineTest, RoutineSeesTheRequestAlreadyRecordedAndMayMakeRequests) {
  RecordingRoutine routine(false);
  // This runs inside Close, before the exception leaves it, so it sees the state the routine
  // itself would find.
  routine.on_enter = [&] {
    // A close at a critical close has already released the handle.
    EXPECT_EQ(dos_.OpenHandleCount(), 0);
    dos_.GetExtendedError();
    dos_.GetVersion();
  };
  dos_.SetVector(vector::kCriticalError, &routine);
  dos_.SetFile("F", "x");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  dos_.InjectAtKind(RequestKind::kClose, 1, Fault::Critical(critical_code::kWriteProtected));
  EXPECT_THROW(dos_.Close(handle), RoutineTookOver);
  // The close stands ahead of the routine's two requests, which shows that it was recorded,
  // outcome included, before the routine was entered.
  EXPECT_THAT(dos_.Describe(
                  {RequestKind::kClose, RequestKind::kGetExtendedError, RequestKind::kGetVersion}),
              ElementsAre("close 5 -> critical 00", "extended error", "version"));
}

TEST_F(FaultInjectionOnTheMachineTest, IgnoredCriticalErrorAtTheDiskResetReturns) {
  RecordingRoutine routine(true);
  dos_.SetVector(vector::kCriticalError, &routine);
  dos_.InjectAtKind(RequestKind::kDiskReset, 1, Fault::Critical(critical_code::kWriteProtected));
  // A disk reset has no result to carry an error, so an ignored critical error shows only in the
  // routine's count and in the fired flag.
  dos_.DiskReset();
  EXPECT_EQ(routine.entered, 1);
  EXPECT_TRUE(dos_.FaultFired());
}

TEST_F(FaultInjectionOnTheMachineTest, CriticalErrorWithoutARoutineIsATestMistake) {
  // No vector is set, so there is no routine to enter. The injection throws instead of making up
  // an answer to the critical error.
  dos_.InjectAt(1, Fault::Critical(critical_code::kNotReady));
  EXPECT_THROW(dos_.Create("C:\\F"), std::logic_error);
}

TEST_F(FaultInjectionOnTheMachineTest, InterruptEntersItsRoutineAndTheRequestGoesOnIfItReturns) {
  RecordingRoutine divide(true);
  dos_.SetVector(vector::kDivideError, &divide);
  dos_.SetFile("F", "abc");
  const Handle handle = OpenOk("C:\\F", Access::kReadOnly);
  // The interrupt comes first and the read then goes on as usual, giving 3 bytes into a buffer of
  // 8. The record keeps both, the interrupt and the result.
  dos_.InjectAtKind(RequestKind::kRead, 1, Fault::Interrupt(vector::kDivideError));
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(dos_.Read(handle, buffer).value, 3);
  EXPECT_EQ(divide.entered, 1);
  EXPECT_FALSE(divide.got_critical);
  EXPECT_EQ(dos_.Requests().back().Describe(), "read 5 8 [interrupt 00] -> 3");
}

TEST_F(FaultInjectionOnTheMachineTest, InterruptAtTheDateAndOutsideAnyRequest) {
  RecordingRoutine overflow(false);
  dos_.SetVector(vector::kOverflow, &overflow);
  // The date cannot fail with a DOS error, but an interrupt can fire at it. FireInterrupt needs
  // neither a request nor an armed fault, so the routine is entered twice in all.
  dos_.InjectAtKind(RequestKind::kGetDate, 1, Fault::Interrupt(vector::kOverflow));
  EXPECT_THROW(dos_.GetDate(), RoutineTookOver);
  EXPECT_THROW(dos_.FireInterrupt(vector::kOverflow), RoutineTookOver);
  EXPECT_EQ(overflow.entered, 2);
}

TEST_F(FaultInjectionOnTheMachineTest, NoMemoryRefusesOneChannelBlock) {
  // The count runs over allocations. A refused block does not count as in use and so must not be
  // freed; the single free below pairs with the second allocation.
  dos_.InjectAt(1, Fault::NoMemory());
  EXPECT_FALSE(dos_.AllocateChannelBlock());
  EXPECT_EQ(dos_.ChannelBlocksInUse(), 0);
  EXPECT_TRUE(dos_.AllocateChannelBlock());
  EXPECT_EQ(dos_.ChannelBlocksInUse(), 1);
  dos_.FreeChannelBlock();
  EXPECT_EQ(dos_.ChannelBlocksInUse(), 0);
}

}  // namespace
}  // namespace tambriol::platform
