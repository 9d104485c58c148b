// Renaming the log file on the simulated MS-DOS: the checks before the request,
// the mapping of its codes, and the files afterwards.

#include "app/rename.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/file_channels.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::app {
namespace {

using platform::Fault;
using platform::RequestKind;
using platform::SimulatedDos;
using runtime::Text;
using ::testing::ElementsAre;

// Runs Rename as a program on a simulated machine that holds a CONSOLE file with the bytes "log",
// and judges it by three results: the exit code, which is 0 or the error number, the rename
// requests that reached the system, and the files left behind. An empty request list shows that
// Rename refused the names by itself.
class RenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_.SetConsole(false, false);
    dos_.SetFile("CONSOLE", "log");
  }
  int RenameTo(const char* new_name, const char* old_name = "CONSOLE") {
    return testing::RunProgram(dos_, [&] { Rename(Text(old_name), Text(new_name)); }).exit_code;
  }
  std::vector<std::string> Renames() const { return dos_.Describe({RequestKind::kRename}); }

  SimulatedDos dos_;
};

TEST_F(RenameTest, RenamesInTheRootWithOneBackslashEach) {
  EXPECT_EQ(RenameTo("24-03-15.001"), 0);
  EXPECT_THAT(Renames(), ElementsAre("rename C:\\CONSOLE C:\\24-03-15.001 -> ok"));
  EXPECT_THAT(dos_.FileNames(), ElementsAre("24-03-15.001"));
  EXPECT_EQ(dos_.File("24-03-15.001"), "log");
}

TEST_F(RenameTest, RenamesInTheCurrentDirectory) {
  dos_.SetCurrentDirectory("LOGS");
  // SetUp wrote its CONSOLE while the root was current, so LOGS needs one of its own.
  dos_.SetFile("CONSOLE", "log");
  EXPECT_EQ(RenameTo("24-03-15.001"), 0);
  EXPECT_THAT(Renames(), ElementsAre("rename C:\\LOGS\\CONSOLE C:\\LOGS\\24-03-15.001 -> ok"));
}

TEST_F(RenameTest, ExistingArchiveIsRefusedAndKept) {
  dos_.SetFile("24-03-15.001", "older");
  EXPECT_EQ(RenameTo("24-03-15.001"), 58);
  EXPECT_EQ(dos_.File("24-03-15.001"), "older");
  EXPECT_EQ(dos_.File("CONSOLE"), "log");
}

TEST_F(RenameTest, MissingLogFile) {
  dos_.RemoveFile("CONSOLE");
  EXPECT_EQ(RenameTo("24-03-15.001"), 53);
}

TEST_F(RenameTest, MapsEveryCodeOfTheRequest) {
  struct Case {
    std::uint16_t code;
    int number;
  };
  // Codes 2, 3, 5 and 17 have error numbers of their own; 4 and 0x12 stand for the rest, which
  // fall to 5. A new machine for each code makes the injected fault meet that machine's first
  // rename.
  for (const Case& c :
       {Case{2, 53}, Case{3, 76}, Case{5, 58}, Case{17, 74}, Case{4, 5}, Case{0x12, 5}}) {
    SCOPED_TRACE(c.code);
    SimulatedDos dos;
    dos.SetConsole(false, false);
    dos.SetFile("CONSOLE", "log");
    dos.InjectAtKind(RequestKind::kRename, 1, Fault::DosError(c.code));
    const auto outcome =
        testing::RunProgram(dos, [] { Rename(Text("CONSOLE"), Text("24-03-15.001")); });
    EXPECT_EQ(outcome.exit_code, c.number);
    EXPECT_EQ(dos.File("CONSOLE"), "log");
  }
}

// The first two are names the sequence number can produce: a stored 9999999 gives the ending +07,
// and a stored 9.5 gives 10.5, whose last three characters are 0.5 and bring a second point.
TEST_F(RenameTest, NamesThatCannotBeAFileAreRefusedBeforeAnyRequest) {
  for (const char* name : {"24-03-15.+07", "24-03-15.0.5", "24-03-15.00?", "*.001", "A|B"}) {
    SCOPED_TRACE(name);
    // Puts CONSOLE back, so that a name wrongly accepted earlier in the loop cannot spoil the next
    // one.
    SetUp();
    EXPECT_EQ(RenameTo(name), 64);
    EXPECT_THAT(Renames(), ElementsAre());
    EXPECT_EQ(dos_.File("CONSOLE"), "log");
  }
}

TEST_F(RenameTest, NewNameIsCheckedBeforeTheOldOne) {
  dos_.RemoveFile("CONSOLE");
  EXPECT_EQ(RenameTo("24-03-15.0.5", "CON|SOLE"), 64);
  // The new name is good here, so this 64 can come only from the old one.
  EXPECT_EQ(RenameTo("24-03-15.001", "CON|SOLE"), 64);
  EXPECT_THAT(Renames(), ElementsAre());
}

TEST_F(RenameTest, FileHeldByAnOpenChannelIsRefused) {
  dos_.SetFile("24-03-15.001", "x");
  // The channel must be open in the same run as the rename. The target also exists, which alone
  // would give 58; 55 shows that the open channel is noticed first.
  const auto outcome = testing::RunProgram(dos_, [] {
    files::OpenChannel(Text("24-03-15.001"), 1, files::Mode::kReading);
    Rename(Text("CONSOLE"), Text("24-03-15.001"));
  });
  EXPECT_EQ(outcome.exit_code, 55);
  EXPECT_THAT(Renames(), ElementsAre());
}

TEST_F(RenameTest, CurrentDirectoryThatCannotBeHad) {
  dos_.SetCurrentDirectoryUnavailable(true);
  EXPECT_EQ(RenameTo("24-03-15.001"), 68);
}

TEST_F(RenameTest, WriteProtectedDiskLeavesTheLogFile) {
  dos_.InjectAtKind(RequestKind::kRename, 1,
                    Fault::Critical(platform::critical_code::kWriteProtected));
  EXPECT_EQ(RenameTo("24-03-15.001"), 70);
  EXPECT_EQ(dos_.File("CONSOLE"), "log");
}

}  // namespace
}  // namespace tambriol::app
