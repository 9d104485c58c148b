// The stand-in on the system the tests run on, in a scratch directory of the real
// file system: what every host gives alike, whichever host it is.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "tests/platform/stand_in_test_support.h"

namespace tambriol::platform {
namespace {

namespace fs = std::filesystem;
using stand_in_test::Bytes;
using stand_in_test::ReadThroughDos;
using stand_in_test::Rewrite;

// The old contents are longer than the new ones, so a rewrite that failed to cut the file would
// leave a visible tail behind.
const std::string kOld = "DATE=24-03-14\r\nNUM=  9\r\nsome longer old tail\r\n";
const std::string kNew = "DATE=24-03-15\r\nNUM=  1\r\n";

// Binary mode keeps the CR LF pairs as they are on hosts that translate line ends. A missing file
// also reads as an empty string, so an empty result alone does not show that the file exists.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int Leftovers(const fs::path& directory) {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) ++count;
  }
  return count;
}

// A scratch directory that is the working directory while the test runs; the
// machine is made only once it is.
class HostDosTest : public ::testing::Test {
 protected:
  // The caller's directory is saved before it is changed. The scratch directory is named after the
  // test, so tests in this fixture do not share one, and what an earlier run left there is removed
  // first.
  void SetUp() override {
    before_ = fs::current_path();
    scratch_ = fs::temp_directory_path() /
               ("host-dos-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    fs::current_path(scratch_);
  }
  void TearDown() override {
    dos_.reset();
    fs::current_path(before_);
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  // Made at the first call and kept for the rest of the test, so handles and the extended error
  // carry over from one call to the next.
  NativeDos& Machine() {
    if (!dos_) dos_ = std::make_unique<NativeDos>();
    return *dos_;
  }
  fs::path In(const std::string& name) const { return scratch_ / name; }

  fs::path before_;
  fs::path scratch_;
  std::unique_ptr<NativeDos> dos_;
};

TEST_F(HostDosTest, MissingNamesAndDirectoriesFailWithTheCodesMsDosGives) {
  // Opening for writing does not create a file, so a missing name fails alike in both directions.
  // The code depends on what is missing: the file in a directory that exists, or the directory
  // itself.
  const stand_in_test::OpenCase cases[] = {
      {"C:\\MISSING", Access::kReadOnly, dos_error::kFileNotFound},
      {"C:\\MISSING", Access::kWriteOnly, dos_error::kFileNotFound},
      {"C:\\NODIR\\X", Access::kReadOnly, dos_error::kPathNotFound},
      {"C:\\NODIR\\X", Access::kWriteOnly, dos_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.access == Access::kReadOnly ? " reading" : " writing"));
    const DosResult opened = Machine().Open(c.path, c.access);
    EXPECT_EQ(opened.error, c.code);
    EXPECT_EQ(Machine().GetExtendedError(), c.code);
  }
  EXPECT_EQ(Machine().Create("C:\\NODIR\\X").error, dos_error::kPathNotFound);
}

TEST_F(HostDosTest, RenameFailsWithTheCodeMsDosGivesAndChangesNothing) {
  WriteBytes(In("CONSOLE"), "log");
  WriteBytes(In("24-03-15.001"), "older archive");
  struct Case {
    const char* old_path;
    const char* new_path;
    std::uint16_t code;
  };
  // The drives are compared before the files are looked for. From D: to C: is a different device
  // although there is no drive D:, while a rename within D: gets as far as the path and fails
  // there.
  const Case cases[] = {
      {"C:\\CONSOLE", "C:\\24-03-15.001", dos_error::kAccessDenied},  // never replaced
      {"C:\\MISSING", "C:\\NEW", dos_error::kFileNotFound},
      {"C:\\NODIR\\CONSOLE", "C:\\NEW", dos_error::kPathNotFound},
      {"C:\\CONSOLE", "C:\\NODIR\\NEW", dos_error::kPathNotFound},
      {"C:\\CONSOLE", "D:\\NEW", dos_error::kNotSameDevice},
      {"D:\\CONSOLE", "C:\\NEW", dos_error::kNotSameDevice},
      {"D:\\CONSOLE", "D:\\NEW", dos_error::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_path) + " -> " + c.new_path);
    EXPECT_EQ(Machine().Rename(c.old_path, c.new_path).error, c.code);
    EXPECT_EQ(ReadBytes(In("CONSOLE")), "log");
    EXPECT_EQ(ReadBytes(In("24-03-15.001")), "older archive");
  }
  // Exactly the two files made above remain, so no failed rename left a new name or a temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), fs::directory_iterator()), 2);
}

TEST_F(HostDosTest, WorkingDirectoryIsTheRootOfDriveC) {
  EXPECT_EQ(Machine().GetCurrentDrive(), 2);
  // The two requests number drives differently. The current drive counts from 0, so C: is 2; the
  // directory request takes 0 for the current drive and counts from 1, so C: is 3. Both calls here
  // mean C:.
  for (const std::uint8_t drive : {0, 3}) {
    std::string directory = "junk";
    EXPECT_TRUE(Machine().GetCurrentDirectory(drive, directory));
    EXPECT_EQ(directory, "");
  }
  std::string directory;
  EXPECT_FALSE(Machine().GetCurrentDirectory(1, directory));  // A:
  EXPECT_FALSE(Machine().GetCurrentDirectory(4, directory));  // D:
}

TEST_F(HostDosTest, HandlesServeOnlyTheirOwnDirection) {
  WriteBytes(In("F"), "abc");
  WriteBytes(In("G"), "def");
  // Each handle has a file of its own, so the refusals below come from the direction of the handle
  // and not from two handles sharing a file.
  const DosResult reader = Machine().Open("C:\\F", Access::kReadOnly);
  const DosResult writer = Machine().Open("C:\\G", Access::kWriteOnly);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(writer.ok());
  EXPECT_GE(reader.value, 5);  // 0 to 4 are the standard devices
  EXPECT_NE(reader.value, writer.value);
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(Machine().Write(reader.value, Bytes("x")).error, dos_error::kAccessDenied);
  EXPECT_EQ(Machine().Read(writer.value, buffer).error, dos_error::kAccessDenied);
  EXPECT_TRUE(Machine().Close(reader.value).ok());
  EXPECT_TRUE(Machine().Close(writer.value).ok());
  // Once closed, the number is no longer a handle at all, so the answer changes from access denied
  // to invalid handle, for the close as well as for the read.
  EXPECT_EQ(Machine().Close(reader.value).error, dos_error::kInvalidHandle);
  EXPECT_EQ(Machine().Read(reader.value, buffer).error, dos_error::kInvalidHandle);
  EXPECT_EQ(ReadBytes(In("F")), "abc");
  EXPECT_EQ(ReadBytes(In("G")), "def");
}

TEST_F(HostDosTest, OldContentsStayUntilTheClose) {
  WriteBytes(In("TAMBRIOL.INI"), kOld);
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  // This is the cut. It applies to the new contents being gathered, so the file itself still reads
  // as before.
  EXPECT_TRUE(Machine().Write(opened.value, {}).ok());
  EXPECT_EQ(ReadBytes(In("TAMBRIOL.INI")), kOld);
  EXPECT_EQ(Machine().Write(opened.value, Bytes(kNew)).value, kNew.size());
  EXPECT_EQ(ReadBytes(In("TAMBRIOL.INI")), kOld);
  // The new bytes wait in one temporary file next to the real one. The close puts them under the
  // real name, after which no temporary file remains.
  EXPECT_EQ(Leftovers(scratch_), 1);
  EXPECT_TRUE(Machine().Close(opened.value).ok());
  EXPECT_EQ(ReadBytes(In("TAMBRIOL.INI")), kNew);
  EXPECT_EQ(Leftovers(scratch_), 0);
}

TEST_F(HostDosTest, WhatTheCloseLeavesBehind) {
  struct Case {
    const char* description;
    // False means the file is only opened and closed. Without a cut or a write the close must not
    // replace anything, whereas a cut alone does replace the file, with an empty one.
    bool cut;
    std::string bytes;
    std::string left;
  };
  const Case cases[] = {
      {"nothing written: the old contents", false, "", kOld},
      {"only the cut: an empty file", true, "", ""},
      {"a shorter new file: exactly its bytes", true, kNew, kNew},
      {"blocks in turn: all of them in order", true, std::string(512, 'b') + "tail",
       std::string(512, 'b') + "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    WriteBytes(In("TAMBRIOL.INI"), kOld);
    if (c.cut) {
      Rewrite(Machine(), "C:\\TAMBRIOL.INI", c.bytes);
    } else {
      const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
      ASSERT_TRUE(opened.ok());
      EXPECT_TRUE(Machine().Close(opened.value).ok());
    }
    EXPECT_EQ(ReadBytes(In("TAMBRIOL.INI")), c.left);
    EXPECT_EQ(Leftovers(scratch_), 0);
  }
}

// A file made ready is written with exactly the bytes made ready, in any pieces; other
// bytes, more, or fewer before the close are the program's own fault: the request that
// shows it fails, and the close does too, so that the run ends with an error. What was
// made ready takes the file's place all the same: the step it was made ready for is done.
TEST_F(HostDosTest, AFileMadeReadyTakesOnlyTheBytesMadeReady) {
  struct Case {
    const char* description;
    std::vector<std::string> writes;
    bool all_written;  // every write succeeds
    bool closed;
  };
  // The cut at 7 falls inside the first line, after "DATE=24", so the pieces match neither lines
  // nor fields.
  const std::string first = kNew.substr(0, 7);
  const std::string rest = kNew.substr(7);
  const Case cases[] = {
      {"the same bytes at once", {kNew}, true, true},
      {"the same bytes in pieces", {first, rest}, true, true},
      {"other bytes", {"DATE=99-99-99\r\nNUM=  1\r\n"}, false, false},
      {"more bytes", {kNew, "x"}, false, false},
      {"fewer bytes", {first}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    WriteBytes(In("TAMBRIOL.INI"), kOld);
    {
      NativeDos dos;
      // The result is the number of bytes made ready. It must come before the open, which then
      // takes up what was prepared for that name.
      ASSERT_EQ(dos.PrepareWrite("C:\\TAMBRIOL.INI", Bytes(kNew), {}).value, kNew.size());
      const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
      ASSERT_TRUE(opened.ok());
      // The cut is not measured against the bytes made ready, so it succeeds in all the cases.
      EXPECT_TRUE(dos.Write(opened.value, {}).ok());
      bool all_written = true;
      for (const std::string& bytes : c.writes) {
        // The write stands to the left of && so that it is made even after an earlier one has
        // failed. The other way round, the later writes would be skipped.
        all_written = dos.Write(opened.value, Bytes(bytes)).ok() && all_written;
      }
      EXPECT_EQ(all_written, c.all_written);
      // With fewer bytes each write matches as far as it goes, so only the close can notice that
      // some are missing. A write refused earlier makes the close fail as well.
      const DosResult closed = dos.Close(opened.value);
      EXPECT_EQ(closed.ok(), c.closed);
      if (!closed.ok()) {
        EXPECT_EQ(closed.error, dos_error::kAccessDenied);
      }
    }
    EXPECT_EQ(ReadBytes(In("TAMBRIOL.INI")), kNew);
    EXPECT_EQ(Leftovers(scratch_), 0);
  }
}

TEST_F(HostDosTest, CreateWriteCloseAndReadBack) {
  const DosResult created = Machine().Create("C:\\TAMBRIOL.INI");
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(Machine().Close(created.value).ok());
  // Checked apart from the contents because a missing file would read as empty too. Creating and
  // closing without a write must leave an empty file.
  EXPECT_TRUE(fs::exists(In("TAMBRIOL.INI")));
  EXPECT_EQ(ReadBytes(In("TAMBRIOL.INI")), "");
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", kNew);
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), kNew);
}

TEST_F(HostDosTest, RenameMovesTheFile) {
  WriteBytes(In("CONSOLE"), "log");
  EXPECT_TRUE(Machine().Rename("C:\\CONSOLE", "C:\\24-03-15.001").ok());
  EXPECT_FALSE(fs::exists(In("CONSOLE")));
  EXPECT_EQ(ReadBytes(In("24-03-15.001")), "log");
}

// What MS-DOS keeps for itself, the stand-in keeps the same on every host.
TEST(NativeDos, ReportsAVersionTheProgramRunsUnder) {
  NativeDos dos;
  EXPECT_GE(dos.GetVersion().word(), 0x020AU);
  EXPECT_GE(dos.GetVersion().major, 3);  // so that the extended error is asked for
}

TEST(NativeDos, KeepsTheSettingsItIsGiven) {
  NativeDos dos;
  // On and then off, so that at least one of the two steps changes the setting, whatever it was at
  // the start.
  for (const bool on : {true, false}) {
    dos.SetBreakChecking(on);
    EXPECT_EQ(dos.GetBreakChecking(), on);
    dos.SetCursorShown(on);
    EXPECT_EQ(dos.GetCursorShown(), on);
  }
}

// Never entered: only where it is kept is looked at.
class UnusedRoutine final : public InterruptRoutine {
 public:
  InterruptAnswer Enter(const CriticalError* /*critical*/) override {
    // A macro that records the failure and goes on is needed here: the fatal ones return without a
    // value, which this method cannot do.
    ADD_FAILURE() << "entered";
    return InterruptAnswer::kIgnore;
  }
};

TEST(NativeDos, VectorsHoldWhatWasSetAndStartEmpty) {
  NativeDos dos;
  UnusedRoutine routine;
  for (const std::uint8_t number :
       {vector::kDivideError, vector::kOverflow, vector::kCriticalError}) {
    EXPECT_EQ(dos.GetVector(number), nullptr);
    dos.SetVector(number, &routine);
    EXPECT_EQ(dos.GetVector(number), &routine);
    dos.SetVector(number, nullptr);
    EXPECT_EQ(dos.GetVector(number), nullptr);
  }
}

}  // namespace
}  // namespace tambriol::platform
