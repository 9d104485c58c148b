// The forwarding base that the record, fault injection and the test doubles are
// written over: every request goes down as it was made and comes back with the
// answer from underneath, a settled one goes no further, and After sees each
// request leave, however it leaves.

#include "tests/support/simulated_dos/forwarding_dos.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/platform/simulated_dos_test_support.h"
#include "tests/support/simulated_dos/simulated_machine.h"

namespace tambriol::platform {
namespace {

// Writes down each request as it leaves, and settles every request while `settle` is set.
class Probe final : public ForwardingDos {
 public:
  using ForwardingDos::ForwardingDos;

  // Before reads this at each request, so a test can change the settlement between two requests.
  // Left empty, requests go down.
  std::optional<DosResult> settle;
  std::vector<std::string> seen;  // "<request described> / passed down|settled|left"

 private:
  // An empty optional lets the request go on to the implementation underneath; a result is used as
  // the answer in its place.
  std::optional<DosResult> Before(const Request& /*request*/) override { return settle; }
  // After is also called while an exception is leaving the request, hence noexcept. "left" stands
  // for that case, where the request was neither passed down nor settled to an end.
  void After(const Request& request, Outcome outcome) noexcept override {
    const char* how = "left";
    if (outcome == Outcome::kPassedDown) how = "passed down";
    if (outcome == Outcome::kSettled) how = "settled";
    // The description already holds the result, as in "read 5 8 -> 3", because the request is
    // complete when After sees it.
    seen.push_back(request.Describe() + " / " + how);
  }
};

TEST(ForwardingDosTest, EveryRequestGoesDownAsMadeAndComesBackWithTheAnswerFromUnderneath) {
  SimulatedMachine machine;
  machine.Drive().SetFile("F", "abc");
  // These values are set on the machine itself and not through the probe. They leave no entry in
  // `seen`, and an answer such as 2031 or 0x1234 can only have come from underneath.
  machine.SetDate({2031, 7, 9});
  machine.SetLoadSegment(0x1234);
  machine.SetTextSpaceSize(1000);
  machine.KeysDuringWait("k");
  RecordingRoutine routine(true);
  Probe dos(machine);

  // The string starts as junk to show that it is overwritten: the root directory is given as an
  // empty string.
  std::string directory = "junk";
  EXPECT_TRUE(dos.GetCurrentDirectory(0, directory));
  EXPECT_EQ(directory, "");
  const Handle read = dos.Open("C:\\F", Access::kReadOnly).value;
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(dos.Read(read, buffer).value, 3);
  EXPECT_TRUE(dos.Close(read).ok());
  // The first handle has been closed, so its number is free again and the created file gets 5 too,
  // as the expected list shows.
  const Handle written = dos.Create("C:\\G").value;
  EXPECT_EQ(dos.Write(written, Bytes("new")).value, 3);
  EXPECT_TRUE(dos.Close(written).ok());
  // F exists, so the rename is refused with error 5. The extended error asked for next must be
  // that of this failure, and G must keep its bytes under its old name.
  EXPECT_EQ(dos.Rename("C:\\G", "C:\\F").error, dos_error::kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError(), dos_error::kAccessDenied);
  EXPECT_EQ(machine.Drive().File("G"), "new");
  EXPECT_EQ(dos.GetVersion().word(), 0x0614U);
  EXPECT_EQ(dos.GetCurrentDrive(), 2);
  EXPECT_EQ(dos.GetDate().year, 2031);
  dos.ConsoleOutput('A');
  EXPECT_EQ(machine.Console(), "A");
  EXPECT_EQ(dos.FlushKeyboardAndWaitKey(), 'k');
  dos.SetBreakChecking(false);
  EXPECT_FALSE(dos.GetBreakChecking());
  dos.DiskReset();
  dos.SetVector(vector::kCriticalError, &routine);
  EXPECT_EQ(dos.GetVector(vector::kCriticalError), &routine);
  EXPECT_TRUE(dos.GetDeviceInfo(1).console_output);
  dos.Pause();
  dos.SetCursorShown(false);
  EXPECT_FALSE(dos.GetCursorShown());
  EXPECT_EQ(dos.GetLoadSegment(), 0x1234);
  EXPECT_TRUE(dos.HasDataSpace());
  EXPECT_TRUE(dos.AllocateChannelBlock());
  EXPECT_EQ(machine.ChannelBlocksInUse(), 1);
  dos.FreeChannelBlock();
  EXPECT_EQ(machine.ChannelBlocksInUse(), 0);
  EXPECT_EQ(dos.GetTextSpaceSize(), 1000U);
  // Both ends leave by an exception thrown underneath. The probe therefore notes them as "left",
  // although they did go down.
  EXPECT_THROW(dos.EndProgram(3), ProgramEnded);
  EXPECT_THROW(dos.EndProgramDos1(), ProgramEnded);

  // The whole list is compared, so a request that is missing, doubled or out of order fails the
  // test. Characters and vector numbers appear in hexadecimal: 'A' is 41.
  const std::vector<std::string> expected = {
      "directory 0 -> ok / passed down",
      "open C:\\F read -> 5 / passed down",
      "read 5 8 -> 3 / passed down",
      "close 5 -> ok / passed down",
      "create C:\\G -> 5 / passed down",
      "write 5 3 -> 3 / passed down",
      "close 5 -> ok / passed down",
      "rename C:\\G C:\\F -> error 5 / passed down",
      "extended error / passed down",
      "version / passed down",
      "drive / passed down",
      "date / passed down",
      "console 41 / passed down",
      "wait key / passed down",
      "set break off / passed down",
      "get break / passed down",
      "disk reset / passed down",
      "set vector 24 / passed down",
      "get vector 24 / passed down",
      "device info 1 / passed down",
      "pause / passed down",
      "set cursor off / passed down",
      "get cursor / passed down",
      "load segment / passed down",
      "data space / passed down",
      "allocate channel / passed down",
      "free channel / passed down",
      "text space / passed down",
      "end 3 / left",
      "end dos1 / left",
  };
  EXPECT_EQ(dos.seen, expected);
}

TEST(ForwardingDosTest, ASettledRequestGoesNoFurtherAndIsAnsweredByTheSettlement) {
  SimulatedMachine machine;
  machine.Drive().SetFile("F", "old");
  // Opened on the machine directly, so the handle is valid underneath and the probe's list still
  // begins with its own first open.
  const Handle handle = machine.Open("C:\\F", Access::kWriteOnly).value;
  RecordingRoutine routine(true);
  Probe dos(machine);
  dos.settle = DosResult::Failure(dos_error::kAccessDenied);

  EXPECT_EQ(dos.Open("C:\\F", Access::kReadOnly).error, dos_error::kAccessDenied);
  EXPECT_EQ(dos.Create("C:\\G").error, dos_error::kAccessDenied);
  EXPECT_EQ(dos.Rename("C:\\F", "C:\\H").error, dos_error::kAccessDenied);
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(dos.Read(handle, buffer).error, dos_error::kAccessDenied);
  EXPECT_EQ(dos.Write(handle, Bytes("new")).error, dos_error::kAccessDenied);
  EXPECT_EQ(dos.Close(handle).error, dos_error::kAccessDenied);
  std::string directory = "kept";
  EXPECT_FALSE(dos.GetCurrentDirectory(0, directory));
  // A failed request must leave the caller's string as it was.
  EXPECT_EQ(directory, "kept");
  EXPECT_FALSE(dos.AllocateChannelBlock());
  // From here to the pause the requests return nothing, so the settled failure cannot show in an
  // answer. The state of the machine, checked at the end, tells whether they were stopped.
  dos.FreeChannelBlock();
  dos.ConsoleOutput('A');
  dos.SetBreakChecking(false);
  dos.SetCursorShown(false);
  dos.SetVector(vector::kCriticalError, &routine);
  dos.DiskReset();
  dos.Pause();
  // The extended error is itself the answer, so it is taken from the value of a successful
  // settlement and not from the error of a failed one.
  dos.settle = DosResult::Success(extended_error::kCannotMake);
  EXPECT_EQ(dos.GetExtendedError(), extended_error::kCannotMake);
  // Six file requests, the directory, two for the channel block, six settings and actions without
  // a result, and the extended error make 16. A settled request is seen once, like one passed
  // down.
  EXPECT_EQ(dos.seen.size(), 16U);
  EXPECT_EQ(dos.seen.front(), "open C:\\F read -> error 5 / settled");
  for (const std::string& seen : dos.seen) EXPECT_TRUE(seen.ends_with(" / settled")) << seen;

  // Nothing reached the machine.
  EXPECT_EQ(machine.Drive().OpenHandleCount(), 1);
  // The one open handle is the one opened directly above, still usable because the settled close
  // did not reach it. Closing it here leaves "old", so the settled write did not arrive either.
  EXPECT_TRUE(machine.Close(handle).ok());
  EXPECT_EQ(machine.Drive().File("F"), "old");
  EXPECT_FALSE(machine.Drive().Exists("G"));
  EXPECT_FALSE(machine.Drive().Exists("H"));
  EXPECT_EQ(machine.ChannelBlocksInUse(), 0);
  EXPECT_EQ(machine.Console(), "");
  // Break checking and the cursor start switched on, and both were asked to go off through the
  // probe. Finding them still on shows that neither request got through.
  EXPECT_TRUE(machine.BreakCheckingState());
  EXPECT_TRUE(machine.CursorState());
  EXPECT_EQ(machine.Vector(vector::kCriticalError), nullptr);
}

TEST(ForwardingDosTest, ACurrentDirectorySettledAsDoneIsStillAskedOfUnderneath) {
  SimulatedMachine machine;
  machine.Drive().SetCurrentDirectory("LOGS");
  Probe dos(machine);
  // A success carries no directory name, so the string has to be fetched from underneath even
  // though the outcome is already settled.
  dos.settle = DosResult::Success();
  std::string directory;
  EXPECT_TRUE(dos.GetCurrentDirectory(0, directory));
  EXPECT_EQ(directory, "LOGS");
  // Underneath now refuses the request, yet the caller still gets true: only the string comes from
  // below, not the outcome.
  machine.Drive().SetCurrentDirectoryUnavailable(true);
  EXPECT_TRUE(dos.GetCurrentDirectory(0, directory)) << "the settlement is the answer";
}

// These requests give back something a DosResult is not used to carry, such as a date or a
// routine, or do not return at all. Settling one is a mistake in the test double and throws
// instead of giving an invented answer.
TEST(ForwardingDosTest, RequestsThatOnlyUnderneathCanAnswerCannotBeSettled) {
  SimulatedMachine machine;
  Probe dos(machine);
  dos.settle = DosResult::Success();
  const std::vector<std::function<void()>> requests = {
      [&] { dos.GetVersion(); },       [&] { dos.GetCurrentDrive(); },
      [&] { dos.GetDate(); },          [&] { dos.FlushKeyboardAndWaitKey(); },
      [&] { dos.GetBreakChecking(); }, [&] { dos.GetVector(vector::kDivideError); },
      [&] { dos.GetDeviceInfo(0); },   [&] { dos.GetCursorShown(); },
      [&] { dos.GetLoadSegment(); },   [&] { dos.HasDataSpace(); },
      [&] { dos.GetTextSpaceSize(); }, [&] { dos.EndProgram(0); },
      [&] { dos.EndProgramDos1(); },
  };
  for (const auto& request : requests) EXPECT_THROW(request(), std::logic_error);
  // The two ends must throw because they were settled, not because the program ended, and this
  // check tells the two apart.
  EXPECT_FALSE(machine.Ended()) << "no end reached the machine";
}

}  // namespace
}  // namespace tambriol::platform
