/*
 * Drives the simulated DOS through its request calls and compares return values, error codes, file
 * contents and the request log with fixed expectations. A test plants files with SetFile, makes
 * requests such as Open, Write, Close or Rename, then looks at the outcome through File, Exists,
 * FileNames or the request descriptions. Bytes written through an opened handle show in File after
 * a successful Close, so the order of write, close and look matters throughout. The table tests
 * build a new SimulatedDos for each row, so handles, faults and extended errors from one row
 * cannot reach the next; the single-scenario tests use the fixture's dos_.
 */
#include "tests/support/simulated_dos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/platform/simulated_dos_test_support.h"

namespace tambriol::platform {
namespace {

using ::testing::ElementsAre;

// --- Drive, directories and the test's file helpers -----------------------------

TEST_F(SimulatedDosTest, NamesAreTakenInTheCurrentDirectoryOrAsFullPaths) {
  // This has to come first: the bare name set next lands in C:\LOGS because of it, while the full
  // paths are unaffected.
  dos_.SetCurrentDirectory("LOGS");
  dos_.SetFile("TAMBRIOL.INI", "A");
  dos_.SetFile("C:\\OTHER.TXT", "B");
  dos_.SetFile("C:\\LOGS\\CONSOLE", "C");

  EXPECT_EQ(dos_.File("C:\\LOGS\\TAMBRIOL.INI"), "A");
  // The bare name is looked up as C:\LOGS\OTHER.TXT, so the file of that name in the root is not
  // found.
  EXPECT_EQ(dos_.File("OTHER.TXT"), std::nullopt);
  EXPECT_EQ(dos_.File("C:\\OTHER.TXT"), "B");
  EXPECT_THAT(dos_.FileNames(), ElementsAre("CONSOLE", "TAMBRIOL.INI"));
}

// Z is set before A so that insertion order cannot pass for sorting. The file in SUB must not
// appear, and neither must SUB itself.
TEST_F(SimulatedDosTest, FileNamesListOnlyTheCurrentDirectorySorted) {
  dos_.SetFile("C:\\Z", "");
  dos_.SetFile("C:\\A", "");
  dos_.SetFile("C:\\SUB\\INSIDE", "");
  EXPECT_THAT(dos_.FileNames(), ElementsAre("A", "Z"));
}

TEST_F(SimulatedDosTest, CurrentDirectoryIsGivenForTheDefaultDriveAndForC) {
  dos_.SetCurrentDirectory("LOGS\\OLD");
  // This call counts drives from 0, so 2 is C. GetCurrentDirectory counts from 1 and keeps 0 for
  // the default drive, so there C is 3.
  EXPECT_EQ(dos_.GetCurrentDrive(), 2);
  for (const std::uint8_t drive : {0, 3}) {
    // Filled beforehand so that a call which succeeds without storing the directory is noticed.
    std::string directory = "unchanged";
    EXPECT_TRUE(dos_.GetCurrentDirectory(drive, directory)) << int{drive};
    EXPECT_EQ(directory, "LOGS\\OLD");
  }
  std::string directory;
  EXPECT_TRUE(SimulatedDos().GetCurrentDirectory(0, directory));
  EXPECT_EQ(directory, "") << "the root comes as an empty directory";
}

TEST_F(SimulatedDosTest, CurrentDirectoryCannotBeHadForAnotherDriveOrWhenUnavailable) {
  std::string directory;
  // Drive 1 is A and 4 is D. Neither is the simulated C drive, so both are refused.
  EXPECT_FALSE(dos_.GetCurrentDirectory(1, directory));
  EXPECT_FALSE(dos_.GetCurrentDirectory(4, directory));
  dos_.SetCurrentDirectoryUnavailable(true);
  EXPECT_FALSE(dos_.GetCurrentDirectory(0, directory));
}

TEST_F(SimulatedDosTest, RemovingADirectoryTakesItsFilesAndSubdirectories) {
  dos_.SetFile("C:\\LOGS\\OLD\\A", "x");
  dos_.SetFile("C:\\LOGSX\\B", "y");
  dos_.RemoveDirectory("LOGS");
  EXPECT_FALSE(dos_.Exists("C:\\LOGS\\OLD\\A"));
  EXPECT_TRUE(dos_.Exists("C:\\LOGSX\\B")) << "a directory whose name only begins alike stays";
  // With the directory itself gone the open reports a missing path (3), not a missing file (2).
  EXPECT_EQ(dos_.Open("C:\\LOGS\\OLD\\A", Access::kReadOnly).error, dos_error::kPathNotFound);
}

// --- Open and create ---------------------------------------------------------------

struct OpenCase {
  const char* name;
  std::function<void(SimulatedDos&)> setup;
  std::string path;
  Access access;
  // The code Open itself returns. It can be coarser than the extended one: a file held by another
  // program gives 5 here and 0x20, a sharing violation, there.
  std::uint16_t error;
  std::uint16_t extended;
};

TEST_F(SimulatedDosTest, OpenFailsWithTheCodeMsDosGives) {
  const auto read_only = [](SimulatedDos& dos) {
    dos.SetFile("C:\\F", "x");
    dos.SetReadOnly("C:\\F", true);
  };
  const auto held = [](SimulatedDos& dos) {
    dos.SetFile("C:\\F", "x");
    dos.SetHeldByAnotherProgram("C:\\F", true);
  };
  const auto no_handle = [](SimulatedDos& dos) {
    dos.SetFile("C:\\F", "x");
    // A limit of zero makes even the first open fail, although the file exists.
    dos.SetMaxOpenHandles(0);
  };
  const auto nothing = [](SimulatedDos&) {};
  const std::vector<OpenCase> cases = {
      {"another drive", nothing, "D:\\F", Access::kReadOnly, 15, 15},
      {"missing directory", nothing, "C:\\NONE\\F", Access::kReadOnly, 3, 3},
      {"missing file", nothing, "C:\\F", Access::kReadOnly, 2, 2},
      {"held, for reading", held, "C:\\F", Access::kReadOnly, 5, 0x20},
      {"held, for writing", held, "C:\\F", Access::kWriteOnly, 5, 0x20},
      {"read-only, for writing", read_only, "C:\\F", Access::kWriteOnly, 5, 5},
      {"no free handle", no_handle, "C:\\F", Access::kReadOnly, 4, 4},
  };
  for (const OpenCase& c : cases) {
    SimulatedDos dos;
    c.setup(dos);
    const DosResult result = dos.Open(c.path, c.access);
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(dos.GetExtendedError(), c.extended) << c.name;
    // A refused open must not leave a handle taken.
    EXPECT_EQ(dos.OpenHandleCount(), 0) << c.name;
  }
}

// Counterpart of the read-only row in the table above: the attribute bars writing, not reading.
TEST_F(SimulatedDosTest, ReadOnlyFileOpensForReading) {
  dos_.SetFile("F", "x");
  dos_.SetReadOnly("F", true);
  EXPECT_TRUE(dos_.Open("C:\\F", Access::kReadOnly).ok());
}

// Handles 0 to 4 are the standard ones DOS gives a program, so the first file gets 5. The limit of
// 2 does not count those five: 5 and 6 are given and the third open fails. Closing 5 while 6 stays
// open makes 5 the next one given, so the lowest free number is used.
TEST_F(SimulatedDosTest, HandlesAreNumberedFromFiveAndReusedAfterClose) {
  dos_.SetFile("F", "x");
  dos_.SetMaxOpenHandles(2);
  EXPECT_EQ(OpenOk("C:\\F", Access::kReadOnly), 5);
  EXPECT_EQ(OpenOk("C:\\F", Access::kReadOnly), 6);
  EXPECT_EQ(dos_.Open("C:\\F", Access::kReadOnly).error, dos_error::kTooManyOpenFiles);
  EXPECT_TRUE(dos_.Close(5).ok());
  EXPECT_EQ(OpenOk("C:\\F", Access::kReadOnly), 5);
  EXPECT_EQ(dos_.OpenHandleCount(), 2);
}

TEST_F(SimulatedDosTest, CreateMakesOrEmptiesTheFileAndGivesAWriteHandle) {
  dos_.SetFile("OLD", "contents");
  std::array<std::uint8_t, 4> buffer{};
  for (const std::string path : {"C:\\OLD", "C:\\NEW"}) {
    const DosResult created = dos_.Create(path);
    ASSERT_TRUE(created.ok()) << path;
    // Create empties an existing file at once, before any close, unlike writes through an opened
    // handle, which stay unseen until then.
    EXPECT_EQ(dos_.File(path), "") << path;
    EXPECT_EQ(dos_.Read(created.value, buffer).error, dos_error::kAccessDenied);
    EXPECT_TRUE(WriteText(dos_, created.value, "new").ok());
    EXPECT_TRUE(dos_.Close(created.value).ok());
    EXPECT_EQ(dos_.File(path), "new") << path;
  }
}

TEST_F(SimulatedDosTest, CreateFailsInAMissingDirectoryAndOnAReadOnlyFile) {
  EXPECT_EQ(dos_.Create("C:\\NONE\\F").error, dos_error::kPathNotFound);
  // The refused creation must not bring the file or its directory into being.
  EXPECT_FALSE(dos_.Exists("C:\\NONE\\F"));

  dos_.SetFile("F", "kept");
  dos_.SetReadOnly("F", true);
  EXPECT_EQ(dos_.Create("C:\\F").error, dos_error::kAccessDenied);
  EXPECT_EQ(dos_.File("F"), "kept");
}

// --- Read ----------------------------------------------------------------------------

TEST_F(SimulatedDosTest, ReadGivesWhatIsLeftThenNothing) {
  // The first line is 15 bytes with its line end and the second 9, which makes the 24 the first
  // read returns although 512 were asked for.
  dos_.SetFile("F", "DATE=24-03-15\r\nNUM=001\r\n");
  const Handle handle = OpenOk("C:\\F", Access::kReadOnly);
  std::array<std::uint8_t, 512> buffer{};
  EXPECT_EQ(dos_.Read(handle, buffer).value, 24);
  EXPECT_EQ(dos_.Read(handle, buffer).value, 0);
  // Reading again at the end keeps giving a successful zero, which is how a caller recognises the
  // end of the file.
  EXPECT_EQ(dos_.Read(handle, buffer).value, 0);
}

TEST_F(SimulatedDosTest, ReadInChunksDeliversEveryByteInOrder) {
  std::string contents;
  // The pattern repeats every 251 bytes, which does not divide 512, so the second chunk starts
  // with byte value 10 instead of 0. A repeated or swapped chunk would therefore change the
  // result. The 1300 bytes come as 512, 512 and 276.
  for (int i = 0; i < 1300; ++i) contents.push_back(static_cast<char>(i % 251));
  dos_.SetFile("F", contents);
  EXPECT_EQ(ReadAll(OpenOk("C:\\F", Access::kReadOnly), 512), contents);
}

TEST_F(SimulatedDosTest, ReadRefusesABadHandleAndAWriteHandle) {
  dos_.SetFile("F", "x");
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(dos_.Read(5, buffer).error, dos_error::kInvalidHandle);
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  EXPECT_EQ(dos_.Read(handle, buffer).error, dos_error::kAccessDenied);
}

// --- Write and close: the old contents stay until a sound close -------------------

TEST_F(SimulatedDosTest, WrittenBytesReplaceTheOldContentsOnlyAtTheClose) {
  dos_.SetFile("F", "old contents, longer than the new");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  // A write of no bytes cuts the file at the current position, here 0, so nothing of the longer
  // old contents remains behind "newer" after the close.
  EXPECT_EQ(WriteText(dos_, handle, "").value, 0);
  EXPECT_EQ(WriteText(dos_, handle, "new").value, 3);
  EXPECT_EQ(WriteText(dos_, handle, "er").value, 2);
  EXPECT_EQ(dos_.File("F"), "old contents, longer than the new");
  EXPECT_TRUE(dos_.Close(handle).ok());
  EXPECT_EQ(dos_.File("F"), "newer");
}

// Without a zero-byte write the new bytes cover only their own length: "xy" replaces "AB" and
// "CDEF" stays.
TEST_F(SimulatedDosTest, WriteWithoutACutOverwritesInPlace) {
  dos_.SetFile("F", "ABCDEF");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  WriteText(dos_, handle, "xy");
  dos_.Close(handle);
  EXPECT_EQ(dos_.File("F"), "xyCDEF");
}

TEST_F(SimulatedDosTest, ZeroByteWriteCutsAtTheCurrentPosition) {
  dos_.SetFile("F", "ABCDEF");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  WriteText(dos_, handle, "xy");
  // The position is 2 after "xy", so the cut drops "CDEF". Made before the write instead, it would
  // cut at 0.
  WriteText(dos_, handle, "");
  dos_.Close(handle);
  EXPECT_EQ(dos_.File("F"), "xy");
}

TEST_F(SimulatedDosTest, CloseWithoutAWriteLeavesTheFileAlone) {
  dos_.SetFile("F", "ABC");
  EXPECT_TRUE(dos_.Close(OpenOk("C:\\F", Access::kWriteOnly)).ok());
  EXPECT_EQ(dos_.File("F"), "ABC");
}

TEST_F(SimulatedDosTest, WriteAndCloseRefuseBadHandlesAndWriteRefusesAReadHandle) {
  dos_.SetFile("F", "ABC");
  EXPECT_EQ(WriteText(dos_, 5, "x").error, dos_error::kInvalidHandle);
  EXPECT_EQ(dos_.Close(5).error, dos_error::kInvalidHandle);
  const Handle handle = OpenOk("C:\\F", Access::kReadOnly);
  EXPECT_EQ(WriteText(dos_, handle, "x").error, dos_error::kAccessDenied);
  EXPECT_TRUE(dos_.Close(handle).ok());
  EXPECT_EQ(dos_.Close(handle).error, dos_error::kInvalidHandle) << "closed twice";
  EXPECT_EQ(dos_.File("F"), "ABC");
}

// A write that fails in any way keeps the old contents, however the handle ends.
struct FailedWriteCase {
  const char* name;
  Fault fault;
  std::uint16_t write_error;  // 0: the write comes back as a success
  // The bytes the write reports as stored; 2 of the 12 asked for in the short-write row.
  std::uint16_t write_count;
};

TEST_F(SimulatedDosTest, FailedWriteLeavesTheOldContents) {
  const std::vector<FailedWriteCase> cases = {
      {"DOS error", Fault::DosError(5, 0x21), 5, 0},
      {"short write", Fault::ShortWrite(2), 0, 2},
      {"short write of nothing", Fault::ShortWrite(0), 0, 0},
  };
  for (const FailedWriteCase& c : cases) {
    SimulatedDos dos;
    dos.SetFile("F", "old");
    const Handle handle = dos.Open("C:\\F", Access::kWriteOnly).value;
    // This cut succeeds before the fault, so the row also shows that a later failure takes back
    // the cut along with the bytes.
    WriteText(dos, handle, "");
    // The count starts at the injection: the cut above is a write too but is not counted, so the
    // fault meets the next one.
    dos.InjectAtKind(RequestKind::kWrite, 1, c.fault);
    const DosResult result = WriteText(dos, handle, "new contents");
    EXPECT_EQ(result.error, c.write_error) << c.name;
    EXPECT_EQ(result.value, c.write_count) << c.name;
    // Without this a row could pass its other checks though its fault was never reached.
    EXPECT_TRUE(dos.FaultFired()) << c.name;
    // The close succeeds and frees the handle, yet it does not put the partial contents in place.
    EXPECT_TRUE(dos.Close(handle).ok()) << c.name;
    EXPECT_EQ(dos.File("F"), "old") << c.name;
    EXPECT_EQ(dos.OpenHandleCount(), 0) << c.name;
  }
}

TEST_F(SimulatedDosTest, FailedCloseReleasesTheHandleAndKeepsTheOldContents) {
  dos_.SetFile("F", "old");
  const Handle handle = OpenOk("C:\\F", Access::kWriteOnly);
  WriteText(dos_, handle, "new");
  dos_.InjectAtKind(RequestKind::kClose, 1, Fault::DosError(5, 0x20));
  EXPECT_EQ(dos_.Close(handle).error, dos_error::kAccessDenied);
  EXPECT_EQ(dos_.GetExtendedError(), 0x20);
  // The handle is gone even though Close returned an error, so a failed close leaves nothing open.
  EXPECT_EQ(dos_.OpenHandleCount(), 0);
  EXPECT_EQ(dos_.File("F"), "old");
}

// --- Rename ----------------------------------------------------------------------------

struct RenameCase {
  const char* name;
  std::string old_path;
  std::string new_path;
  std::uint16_t error;
};

TEST_F(SimulatedDosTest, RenameFailsWithTheCodeMsDosGives) {
  const std::vector<RenameCase> cases = {
      {"old name missing", "C:\\NONE", "C:\\NEW", 2},
      {"old directory missing", "C:\\NODIR\\CONSOLE", "C:\\NEW", 3},
      {"new directory missing", "C:\\CONSOLE", "C:\\NODIR\\NEW", 3},
      {"new name exists", "C:\\CONSOLE", "C:\\TAKEN", 5},
      {"new name is a directory", "C:\\CONSOLE", "C:\\SUB", 5},
      {"other drive", "C:\\CONSOLE", "D:\\NEW", 17},
  };
  for (const RenameCase& c : cases) {
    SimulatedDos dos;
    dos.SetFile("CONSOLE", "log");
    dos.SetFile("TAKEN", "kept");
    dos.AddDirectory("SUB");
    EXPECT_EQ(dos.Rename(c.old_path, c.new_path).error, c.error) << c.name;
    // Both files are checked in every row, since a refused rename may neither move the source nor
    // overwrite the target.
    EXPECT_EQ(dos.File("CONSOLE"), "log") << c.name;
    EXPECT_EQ(dos.File("TAKEN"), "kept") << c.name;
  }
}

TEST_F(SimulatedDosTest, RenameMovesTheBytes) {
  dos_.SetCurrentDirectory("LOGS");
  dos_.SetFile("CONSOLE", "log lines");
  EXPECT_TRUE(dos_.Rename("C:\\LOGS\\CONSOLE", "C:\\LOGS\\24-03-15.001").ok());
  EXPECT_FALSE(dos_.Exists("CONSOLE"));
  EXPECT_EQ(dos_.File("24-03-15.001"), "log lines");
}

// --- End of program, console and keys ----------------------------------------------

TEST_F(SimulatedDosTest, EndProgramThrowsAndIsRemembered) {
  try {
    dos_.EndProgram(70);
    // Reached only if the call returns, which would let the program under test run on after its
    // end.
    FAIL() << "EndProgram returned";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exit_code, 70);
    EXPECT_FALSE(ended.through_dos1_end);
  }
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(dos_.Ended().has_value());
  EXPECT_EQ(dos_.Ended()->exit_code, 70);
}

// INT 20h carries no exit code, so 1 is recorded for it. The flag is what tells this end from
// EndProgram(1).
TEST_F(SimulatedDosTest, EndThroughInt20hCountsAsAFailedStart) {
  try {
    dos_.EndProgramDos1();
    FAIL() << "EndProgramDos1 returned";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.exit_code, 1);
    EXPECT_TRUE(ended.through_dos1_end);
  }
  EXPECT_TRUE(dos_.Ended()->through_dos1_end);
}

// Keys typed ahead are thrown away by the flush, while those set for the wait survive it. The
// first call drops "ab" and takes 'x'; the second drops "c" and takes the 'y' left over. KeysRead
// counts the keys delivered, not those discarded.
TEST_F(SimulatedDosTest, KeyWaitDiscardsTypeAheadAndReadsOneKey) {
  dos_.TypeAhead("ab");
  dos_.KeysDuringWait("xy");
  EXPECT_EQ(dos_.FlushKeyboardAndWaitKey(), 'x');
  EXPECT_EQ(dos_.KeysRead(), 1);
  dos_.TypeAhead("c");
  EXPECT_EQ(dos_.FlushKeyboardAndWaitKey(), 'y');
  EXPECT_EQ(dos_.KeysRead(), 2);
}

TEST_F(SimulatedDosTest, KeyWaitWithNoKeyFailsInsteadOfHanging) {
  dos_.TypeAhead("typed too early");
  EXPECT_THROW(dos_.FlushKeyboardAndWaitKey(), std::logic_error);
  EXPECT_EQ(dos_.KeysRead(), 0);
}

TEST_F(SimulatedDosTest, ConsoleOutputKeepsEveryByteUnchanged) {
  // The length is given because the text holds a zero byte; taken as a plain C string it would end
  // after four bytes.
  for (const char byte : std::string_view("\r\n\x82\xa0\x00\xff", 6)) {
    dos_.ConsoleOutput(static_cast<std::uint8_t>(byte));
  }
  EXPECT_EQ(dos_.Console(), std::string("\r\n\x82\xa0\x00\xff", 6));
  // Index 2 is the third byte sent, shown as two hexadecimal digits.
  EXPECT_EQ(dos_.Describe({RequestKind::kConsoleOutput})[2], "console 82");
}

TEST_F(SimulatedDosTest, DeviceInfoTellsTheConsoleFromAFile) {
  struct Case {
    bool input_console;
    bool output_console;
  };
  for (const Case c :
       {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
    SimulatedDos dos;
    dos.SetConsole(c.input_console, c.output_console);
    const DeviceInfo input = dos.GetDeviceInfo(0);
    const DeviceInfo output = dos.GetDeviceInfo(1);
    EXPECT_EQ(input.character_device && input.console_input, c.input_console);
    EXPECT_EQ(output.character_device && output.console_output, c.output_console);
    // Where the handle is not the console both flags must be clear. The checks above would let a
    // stray flag pass if only character_device were false.
    EXPECT_EQ(input.console_input || input.console_output, c.input_console);
    EXPECT_EQ(output.console_input || output.console_output, c.output_console);
  }
}

TEST_F(SimulatedDosTest, SettingsAndVectorsAreKeptAsSet) {
  RecordingRoutine routine(true);
  EXPECT_EQ(dos_.GetVector(vector::kCriticalError), nullptr);
  dos_.SetVector(vector::kCriticalError, &routine);
  EXPECT_EQ(dos_.Vector(vector::kCriticalError), &routine);
  // The vector holds the routine's address and dos_ outlives this local, so clearing it also
  // leaves no dangling pointer.
  dos_.SetVector(vector::kCriticalError, nullptr);
  EXPECT_EQ(dos_.Vector(vector::kCriticalError), nullptr);

  EXPECT_TRUE(dos_.GetBreakChecking());
  dos_.SetBreakChecking(false);
  EXPECT_FALSE(dos_.BreakCheckingState());
  dos_.SetCursorShown(false);
  EXPECT_FALSE(dos_.GetCursorShown());
}

TEST_F(SimulatedDosTest, RequestsAreDescribedInOrder) {
  dos_.SetFile("TAMBRIOL.INI", "DATE=\r\n");
  dos_.SetFile("CONSOLE", "");
  const Handle handle = OpenOk("C:\\TAMBRIOL.INI", Access::kReadOnly);
  std::array<std::uint8_t, 512> buffer{};
  dos_.Read(handle, buffer);
  dos_.Read(handle, buffer);
  dos_.Close(handle);
  dos_.Rename("C:\\CONSOLE", "C:\\24-03-15.001");
  // The old name is gone by now and the new one exists. The log shows error 2, not the 5 of a
  // taken name, so the old name is checked first.
  dos_.Rename("C:\\CONSOLE", "C:\\24-03-15.001");
  const Handle out = OpenOk("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  WriteText(dos_, out, "");
  dos_.Open("C:\\NONE", Access::kWriteOnly);
  dos_.GetDate();
  dos_.SetBreakChecking(false);
  dos_.SetVector(vector::kCriticalError, nullptr);
  // Failed requests are logged with their code, and reads and writes as handle, bytes asked for
  // and bytes moved. SetFile leaves no entry, and the date, break and vector requests appear only
  // when Describe is asked for their kinds.
  EXPECT_THAT(dos_.FileRequests(),
              ElementsAre("open C:\\TAMBRIOL.INI read -> 5", "read 5 512 -> 7", "read 5 512 -> 0",
                          "close 5 -> ok", "rename C:\\CONSOLE C:\\24-03-15.001 -> ok",
                          "rename C:\\CONSOLE C:\\24-03-15.001 -> error 2",
                          "open C:\\TAMBRIOL.INI write -> 5", "write 5 0 -> 0",
                          "open C:\\NONE write -> error 2"));
  EXPECT_THAT(dos_.Describe(
                  {RequestKind::kGetDate, RequestKind::kSetBreakChecking, RequestKind::kSetVector}),
              ElementsAre("date", "set break off", "set vector 24"));
}

}  // namespace
}  // namespace tambriol::platform
