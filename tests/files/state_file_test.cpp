// Reading and writing TAMBRIOL.INI on the simulated MS-DOS.

#include "files/state_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/file_channels.h"
#include "runtime/error_numbers.h"
#include "tests/files/channel_test_support.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::files {
namespace {

namespace error = runtime::error;
using platform::Fault;
using platform::RequestKind;
using platform::SimulatedDos;
using Lines = std::vector<std::string>;

// Runs ReadStateFile and WriteStateFile on a SimulatedDos through RunForError, whose result is the
// error number the run ended with, 0 for none. The reading tests put bytes in place and compare
// the two values found; the writing tests compare the file's bytes afterwards and, where the order
// matters, the exact list of file requests. The failure tests arm one fault before the run and
// expect both its error number and the old file. Each test builds its own machine, so nothing
// carries over from one to the next.
constexpr char kWritten[] = "DATE=24-03-15\r\nNUM=004\r\n";

// A case with an error leaves `date` and `number` empty, and the test does not compare them then.
struct ReadCase {
  const char* what;
  std::string bytes;
  std::string date;
  std::string number;
  int error = 0;
};

// The `s` suffix keeps the bytes behind a NUL: as a plain literal, the "NUL bytes vanish" file
// would end after "DA". Some literals are split so that an escape stops where it should: "\0"
// joined to "04" would be the single octal escape \004, and "\x1A" joined to "DATE" would take D
// and A as further hex digits.
std::vector<ReadCase> ReadCases() {
  using namespace std::string_literals;
  // A line ends at CR, and one LF right behind it is dropped. So with CR LF LF the second LF
  // begins the next line, "\nNUM=004" does not match the key, and the number stays empty. LF alone
  // ends nothing: the whole rest of the file becomes the date's value. 0x1A ends the file even
  // inside a line, which leaves "24-03" and no number. A file without a single line is an error,
  // but one holding only CR LF is not.
  return {
      {"the file as written", kWritten, "24-03-15", "004"},
      {"the number line first", "NUM=004\r\nDATE=24-03-15\r\n", "24-03-15", "004"},
      {"the last date line wins", "DATE=24-03-14\r\nNUM=004\r\nDATE=24-03-15\r\n", "24-03-15",
       "004"},
      {"other lines ignored",
       "\r\n[TAMBRIOL]\r\ndate=24-03-01\r\n DATE=24-03-02\r\nNUMBER\r\nDATE=24-03-15\r\nNUM=7\r\n"
       "X=1\r\n",
       "24-03-15", "7"},
      {"keys that never match leave the values empty", "date=24-03-15\r\n NUM=004\r\nDATE\r\nNUM",
       "", ""},
      {"a key alone gives an empty value", "DATE=\r\nNUM=004\r\n", "", "004"},
      {"trailing spaces and control bytes stay", "DATE=24-03-15  \r\nNUM=0\t4\x01\r\n",
       "24-03-15  ", "0\t4\x01"},
      {"CR alone as line end", "DATE=24-03-15\rNUM=004\r", "24-03-15", "004"},
      {"LF alone: one line", "DATE=24-03-15\nNUM=004\n", "24-03-15\nNUM=004\n", ""},
      {"LF CR: one line", "DATE=24-03-15\n\rNUM=004\n\r", "24-03-15\n\rNUM=004\n\r", ""},
      {"CR LF LF: later lines begin with LF", "DATE=24-03-15\r\n\nNUM=004\r\n\n", "24-03-15", ""},
      {"NUL bytes vanish",
       "DA\0TE=24-03-15\r\nNUM=0\0"
       "04\r\n"s,
       "24-03-15", "004"},
      {"a last line without CR LF", "DATE=24-03-15\r\nNUM=004", "24-03-15", "004"},
      {"0x1A after the last line",
       "DATE=24-03-15\r\nNUM=004\r\n\x1A"
       "DATE=99\r\n",
       "24-03-15", "004"},
      {"0x1A inside a line", "DATE=24-03\x1A-15\r\nNUM=004\r\n", "24-03", ""},
      {"only CR LF", "\r\n", "", ""},
      {"an empty file", "", "", "", error::kPastEndOfFile},
      {"0x1A first",
       "\x1A"
       "DATE=24-03-15\r\n",
       "", "", error::kPastEndOfFile},
      {"a value of 32,760 bytes", "NUM=" + std::string(32760, '9') + "\r\n", "",
       std::string(32760, '9')},
  };
}

class ReadStateFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadStateFileTest, KeepsTheLastValueOfEachKey) {
  const ReadCase& read_case = GetParam();
  SCOPED_TRACE(read_case.what);
  SimulatedDos dos;
  dos.SetFile("TAMBRIOL.INI", read_case.bytes);
  // "unset" tells a value that was read as empty from a body that never got as far as the
  // assignment.
  std::string date = "unset";
  std::string number = "unset";
  const int failure = RunForError(dos, [&] {
    const StoredState state = ReadStateFile();
    date = state.date.bytes();
    number = state.number.bytes();
  });
  EXPECT_EQ(failure, read_case.error);
  // After a failed read the two strings still hold "unset", so comparing them with the case's
  // empty values would fail.
  if (read_case.error == 0) {
    EXPECT_EQ(date, read_case.date);
    EXPECT_EQ(number, read_case.number);
  }
  // Reading must leave the file's bytes as they were, in the failing cases too.
  EXPECT_EQ(dos.File("TAMBRIOL.INI"), read_case.bytes);
  ExpectNothingLeftOpen(dos);
}

// The prefix makes this suite Files/ReadStateFileTest, which keeps it apart from the plain TESTs
// below that use the name ReadStateFileTest without a fixture.
INSTANTIATE_TEST_SUITE_P(Files, ReadStateFileTest, ::testing::ValuesIn(ReadCases()),
                         NameFromWhat());

// The first request asks for 512 bytes and gets all 24; only the second, which gets 0, shows that
// the file has ended. The path in the open request shows that the bare name is looked up in the
// current directory.
TEST(ReadStateFileTest, ReadsTheFileInOneRequestAndOneThatFindsNothing) {
  SimulatedDos dos;
  dos.SetCurrentDirectory("LOGS");
  dos.SetFile("TAMBRIOL.INI", kWritten);
  EXPECT_EQ(RunForError(dos, [] { ReadStateFile(); }), 0);
  EXPECT_EQ(dos.FileRequests(), (Lines{"open C:\\LOGS\\TAMBRIOL.INI read -> 5", "read 5 512 -> 24",
                                       "read 5 512 -> 0", "close 5 -> ok"}));
}

// The empty list of names shows that a failed read creates no file, under this name or another.
TEST(ReadStateFileTest, AMissingFileIsNotFound) {
  SimulatedDos dos;
  EXPECT_EQ(RunForError(dos, [] { ReadStateFile(); }), error::kFileNotFound);
  EXPECT_FALSE(dos.Exists("TAMBRIOL.INI"));
  EXPECT_TRUE(dos.FileNames().empty());
  ExpectNothingLeftOpen(dos);
}

// The read-only attribute does not matter here because the file is opened for reading only. The 0
// from RunForError also shows that the expectation inside the body was reached.
TEST(ReadStateFileTest, AReadOnlyFileReads) {
  SimulatedDos dos;
  dos.SetFile("TAMBRIOL.INI", kWritten);
  dos.SetReadOnly("TAMBRIOL.INI", true);
  EXPECT_EQ(RunForError(dos, [] { EXPECT_EQ(ReadStateFile().number.bytes(), "004"); }), 0);
}

TEST(WriteStateFileTest, WritesTheTwoLinesWithOneCutAndOneWrite) {
  SimulatedDos dos;
  // Longer than the 24 bytes to be written: without the cut, the end of the comment line would
  // remain behind the new text.
  dos.SetFile("TAMBRIOL.INI", "DATE=24-03-14\r\nNUM=003\r\n; a comment that is long\r\n");
  EXPECT_EQ(RunForError(dos, [] { WriteStateFile(T("24-03-15"), T("004")); }), 0);
  EXPECT_EQ(dos.File("TAMBRIOL.INI"), kWritten);
  // A write of 0 bytes is how MS-DOS cuts a file at the current position, here its start. The 24
  // bytes are 15 for the date line and 9 for the number line, each with its CR LF, and go out in
  // one request.
  EXPECT_EQ(dos.FileRequests(), (Lines{"open C:\\TAMBRIOL.INI write -> 5", "write 5 0 -> 0",
                                       "write 5 24 -> 24", "close 5 -> ok"}));
  ExpectNothingLeftOpen(dos);
}

TEST(WriteStateFileTest, CreatesAMissingFile) {
  SimulatedDos dos;
  dos.SetCurrentDirectory("LOGS");
  EXPECT_EQ(RunForError(dos, [] { WriteStateFile(T("24-03-15"), T("004")); }), 0);
  EXPECT_EQ(dos.File("TAMBRIOL.INI"), kWritten);
  // The open for writing does not create: error 2 leads to a create, a close and a second open,
  // and from there the requests are the same as for a file that existed.
  EXPECT_EQ(dos.FileRequests(), (Lines{"open C:\\LOGS\\TAMBRIOL.INI write -> error 2",
                                       "create C:\\LOGS\\TAMBRIOL.INI -> 5", "close 5 -> ok",
                                       "open C:\\LOGS\\TAMBRIOL.INI write -> 5", "write 5 0 -> 0",
                                       "write 5 24 -> 24", "close 5 -> ok"}));
}

TEST(WriteStateFileTest, ReadsBackAsWritten) {
  SimulatedDos dos;
  // Starts empty, so the values read back can only come from the write in the same run.
  dos.SetFile("TAMBRIOL.INI", "");
  std::string date;
  std::string number;
  EXPECT_EQ(RunForError(dos,
                        [&] {
                          WriteStateFile(T("24-12-31"), T("999"));
                          const StoredState state = ReadStateFile();
                          date = state.date.bytes();
                          number = state.number.bytes();
                        }),
            0);
  EXPECT_EQ(date, "24-12-31");
  EXPECT_EQ(number, "999");
}

struct WriteFailureCase {
  const char* what;
  // Called once the old state file is in place and before the run starts.
  std::function<void(SimulatedDos&)> setup;
  int error;
};

class WriteStateFileFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

// Whether the opening or the close fails, the old state file is there, whole.
TEST_P(WriteStateFileFailureTest, LeavesTheOldStateFile) {
  const WriteFailureCase& failure_case = GetParam();
  SCOPED_TRACE(failure_case.what);
  SimulatedDos dos;
  dos.SetCurrentDirectory("LOGS");
  dos.SetFile("TAMBRIOL.INI", "DATE=24-03-14\r\nNUM=003\r\n");
  failure_case.setup(dos);
  EXPECT_EQ(RunForError(dos, [] { WriteStateFile(T("24-03-15"), T("004")); }), failure_case.error);
  // Holds for the faults after a successful cut too: with the disk full, the second write takes 10
  // of 24 bytes, and the old contents are still there.
  EXPECT_EQ(dos.File("TAMBRIOL.INI"), "DATE=24-03-14\r\nNUM=003\r\n");
  EXPECT_EQ(dos.FileNames(), (Lines{"TAMBRIOL.INI"}));
  ExpectNothingLeftOpen(dos);
}

// Captures by copy because the function returned is kept in a test case and called long after
// these arguments are gone. `nth` counts from 1 among requests of one kind: in WriteStateFile,
// write 1 is the cut and write 2 the 24 bytes.
std::function<void(SimulatedDos&)> FaultAt(RequestKind kind, int nth, Fault fault) {
  return [=](SimulatedDos& dos) { dos.InjectAtKind(kind, nth, fault); };
}

// The same DOS error 5 gives kPathAccessError alone but kWriteProtected when the extended code
// 0x21 comes with it. A full disk shows only as a count that is too small.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriteStateFileFailureTest,
    ::testing::Values(
        WriteFailureCase{"read-only",
                         [](SimulatedDos& dos) { dos.SetReadOnly("TAMBRIOL.INI", true); },
                         error::kPathAccessError},
        WriteFailureCase{
            "held by another program",
            [](SimulatedDos& dos) { dos.SetHeldByAnotherProgram("TAMBRIOL.INI", true); },
            error::kWriteProtected},
        WriteFailureCase{"no free handle", [](SimulatedDos& dos) { dos.SetMaxOpenHandles(0); },
                         error::kTooManyFiles},
        WriteFailureCase{"disk full", FaultAt(RequestKind::kWrite, 2, Fault::ShortWrite(10)),
                         error::kDiskFull},
        WriteFailureCase{"the cut fails", FaultAt(RequestKind::kWrite, 1, Fault::DosError(5)),
                         error::kPathAccessError},
        WriteFailureCase{"the write fails",
                         FaultAt(RequestKind::kWrite, 2, Fault::DosError(5, 0x21)),
                         error::kWriteProtected},
        WriteFailureCase{"the close fails", FaultAt(RequestKind::kClose, 1, Fault::DosError(5)),
                         error::kPathAccessError},
        WriteFailureCase{"write-protected disk",
                         FaultAt(RequestKind::kWrite, 2,
                                 Fault::Critical(platform::critical_code::kWriteProtected)),
                         error::kWriteProtected},
        WriteFailureCase{
            "a write fault",
            FaultAt(RequestKind::kWrite, 2, Fault::Critical(platform::critical_code::kWriteFault)),
            error::kDeviceFault},
        WriteFailureCase{
            "drive not ready at the close",
            FaultAt(RequestKind::kClose, 1, Fault::Critical(platform::critical_code::kNotReady)),
            error::kDiskNotReady}),
    NameFromWhat());

// The directory the state file belongs in has gone: nothing is created anywhere.
TEST(WriteStateFileFailureTest, AMissingDirectoryIsNotFound) {
  SimulatedDos dos;
  dos.SetCurrentDirectory("LOGS");
  dos.RemoveDirectory("LOGS");
  EXPECT_EQ(RunForError(dos, [] { WriteStateFile(T("24-03-15"), T("004")); }),
            error::kPathNotFound);
  EXPECT_FALSE(dos.Exists("C:\\TAMBRIOL.INI"));
  // Not even an attempt: a missing file leads to a create request, a missing directory must not.
  EXPECT_EQ(dos.Describe({RequestKind::kCreate}), Lines{});
  ExpectNothingLeftOpen(dos);
}

}  // namespace
}  // namespace tambriol::files
