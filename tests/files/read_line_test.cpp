// Reading a file a line at a time, and the look-ahead end test.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "files/file_channels.h"
#include "runtime/error_numbers.h"
#include "tests/files/channel_test_support.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::files {
namespace {

namespace error = runtime::error;

// A row gives the raw bytes of a file and the lines they must be read as. Rows that expect an
// error leave `lines` empty, and the test does not compare them.
struct LineCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;  // expected when `error` is 0
  int error = 0;
  std::size_t text_space = 0;  // 0 keeps the machine's default
};

// Lets a row place a byte exactly at a limit, such as the last position of a 512-byte block.
std::string Repeat(char byte, std::size_t count) { return std::string(count, byte); }

// A CR ends the line and takes one LF after it along. An LF alone is data, and a CR straight after
// such an LF is data too. A NUL is dropped but still parts the two: "AB\n\0\rCD" gives "AB\n" and
// "CD". In "AB\r\n\nCD\r\n\n" the first LF after each CR is swallowed and the second starts the
// next line, giving "AB", "\nCD" and "\n".
std::vector<LineCase> LineCases() {
  using namespace std::string_literals;
  // A line may hold 32,766 bytes; one more raises kArgumentOutOfRange, unless the text space runs
  // out first. For the blocks, 511 letters and a CR fill 512 bytes, so the LF that belongs to the
  // CR has to be fetched from the next block. With 510 letters, CR LF ends exactly on the
  // boundary, and no further line may appear.
  return {
      {"CR LF ends each line", "AB\r\nCD\r\n", {"AB", "CD"}},
      {"CR alone ends each line", "AB\rCD\r", {"AB", "CD"}},
      {"LF alone never ends a line", "AB\nCD\n", {"AB\nCD\n"}},
      {"a CR right after an LF is part of the line", "AB\n\rCD\n\r", {"AB\n\rCD\n\r"}},
      {"CR LF LF starts later lines with an LF", "AB\r\n\nCD\r\n\n", {"AB", "\nCD", "\n"}},
      {"a CR not followed by LF leaves the next byte", "AB\rCD", {"AB", "CD"}},
      {"NUL bytes vanish", "DA\0TE=1\r\n"s, {"DATE=1"}},
      {"a dropped NUL parts an LF from the CR after it", "AB\n\0\rCD"s, {"AB\n", "CD"}},
      {"0x1A inside a line ends the line and the data",
       "AB\x1A"
       "CD\r\nEF\r\n",
       {"AB"}},
      {"0x1A after the last line is ignored",
       "AB\r\n\x1A"
       "CD",
       {"AB"}},
      {"0x1A right after a CR", "AB\r\x1A", {"AB"}},
      {"a last line without CR LF", "AB\r\nCD", {"AB", "CD"}},
      {"a CR as the very last byte", "AB\r", {"AB"}},
      {"only CR LF is one empty line", "\r\n", {""}},
      {"other control and high bytes stay", "\t\x7F\x81\xFF\r\n", {"\t\x7F\x81\xFF"}},
      {"an empty file has no first line", "", {}, error::kPastEndOfFile},
      {"0x1A as the first byte",
       "\x1A"
       "AB\r\n",
       {},
       error::kPastEndOfFile},
      {"a line of 32,766 bytes", Repeat('x', 32766) + "\r\nB", {Repeat('x', 32766), "B"}},
      {"a line of 32,767 bytes", Repeat('x', 32767) + "\r\n", {}, error::kArgumentOutOfRange},
      {"a line of 32,767 bytes without a line end",
       Repeat('x', 32767),
       {},
       error::kArgumentOutOfRange},
      {"a line larger than the text space",
       Repeat('x', 2000) + "\r\n",
       {},
       error::kOutOfTextSpace,
       1000},
      {"the text space runs out before the length limit",
       Repeat('x', 40000),
       {},
       error::kOutOfTextSpace,
       1000},
      // The 512-byte blocks must not show in the lines.
      {"a line across the block boundary",
       Repeat('a', 500) + "\r\n" + Repeat('b', 30) + "\r\n",
       {Repeat('a', 500), Repeat('b', 30)}},
      {"CR at the end of a block, LF at the start of the next",
       Repeat('a', 511) + "\r\nB",
       {Repeat('a', 511), "B"}},
      {"CR at the end of a block, another byte after it",
       Repeat('a', 511) + "\rB",
       {Repeat('a', 511), "B"}},
      {"LF at the end of a block, CR at the start of the next",
       Repeat('a', 511) + "\n\rB",
       {Repeat('a', 511) + "\n\rB"}},
      {"0x1A first in the second block",
       Repeat('a', 510) + "\r\n\x1A"
                          "B",
       {Repeat('a', 510)}},
      {"a file of exactly one block", Repeat('a', 510) + "\r\n", {Repeat('a', 510)}},
  };
}

class ReadLineTest : public ::testing::TestWithParam<LineCase> {};

// Reads the way the state file is read: a line first, then the end test after each.
TEST_P(ReadLineTest, GivesTheLinesOfTheFile) {
  const LineCase& line_case = GetParam();
  SCOPED_TRACE(line_case.what);
  platform::SimulatedDos dos;
  dos.SetFile("T.TXT", line_case.bytes);
  if (line_case.text_space != 0) dos.SetTextSpaceSize(line_case.text_space);

  std::vector<std::string> lines;
  // `lines` is filled inside the run and compared after it, so it is kept outside the lambda.
  const int failure = RunForError(dos, [&] {
    OpenChannel(T("T.TXT"), 1, Mode::kReading);
    // The line is read before the end test so that an empty file raises kPastEndOfFile. Testing
    // first would skip the loop and give no lines and no error.
    do {
      lines.emplace_back(ReadLine(1).bytes());
    } while (!AtEndOfData(1));
    EXPECT_TRUE(AtEndOfData(1)) << "the end of data stays";
    CloseChannel(1);
  });

  EXPECT_EQ(failure, line_case.error);
  // After an error, lines read before it may already be in the list, so only the number is
  // compared.
  if (line_case.error == 0) {
    EXPECT_EQ(lines, line_case.lines);
  }
  // Rows that raise never reach CloseChannel; their channel has to be closed by the end of the
  // run.
  ExpectNothingLeftOpen(dos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadLineTest, ::testing::ValuesIn(LineCases()), NameFromWhat());

// The end test has to look at the next byte to give its answer. Asking twice before each line
// shows that this byte is not lost: the lines still come back whole, with "CD" keeping its C.
TEST(AtEndOfDataTest, ConsumesNothing) {
  platform::SimulatedDos dos;
  dos.SetFile("T.TXT", "AB\r\nCD\r\n");
  RunForError(dos, [] {
    OpenChannel(T("T.TXT"), 1, Mode::kReading);
    EXPECT_FALSE(AtEndOfData(1));
    EXPECT_FALSE(AtEndOfData(1));
    EXPECT_EQ(ReadLine(1).bytes(), "AB");
    EXPECT_FALSE(AtEndOfData(1));
    EXPECT_FALSE(AtEndOfData(1));
    EXPECT_EQ(ReadLine(1).bytes(), "CD");
    // The last CR LF is followed by nothing, so no empty line remains to be read.
    EXPECT_TRUE(AtEndOfData(1));
  });
  ExpectNothingLeftOpen(dos);
}

// Here the end test, not ReadLine, is the first to meet the 0x1A. It must remember the end,
// because a later read that went on past the mark would return "CD".
TEST(AtEndOfDataTest, AMarkMetByTheTestEndsTheDataForGood) {
  platform::SimulatedDos dos;
  dos.SetFile("T.TXT",
              "AB\r\n\x1A"
              "CD\r\n");
  const int failure = RunForError(dos, [] {
    OpenChannel(T("T.TXT"), 1, Mode::kReading);
    EXPECT_EQ(ReadLine(1).bytes(), "AB");
    EXPECT_TRUE(AtEndOfData(1));
    // Raises the error checked below and so ends the run with the channel still open.
    ReadLine(1);
  });
  EXPECT_EQ(failure, error::kPastEndOfFile);
  ExpectNothingLeftOpen(dos);
}

TEST(AtEndOfDataTest, AskTheDiskNoMoreOnceTheEndIsMet) {
  platform::SimulatedDos dos;
  dos.SetFile("T.TXT", "AB");
  RunForError(dos, [] {
    OpenChannel(T("T.TXT"), 1, Mode::kReading);
    EXPECT_EQ(ReadLine(1).bytes(), "AB");
    // The end was already met while reading "AB", which has no line end, so neither of these tests
    // adds a read request.
    EXPECT_TRUE(AtEndOfData(1));
    EXPECT_TRUE(AtEndOfData(1));
    CloseChannel(1);
  });
  // A block shorter than 512 is not taken as the end: after 2 bytes the disk is asked once more,
  // and only the read that returns 0 settles it.
  EXPECT_EQ(dos.FileRequests(),
            (std::vector<std::string>{"open C:\\T.TXT read -> 5", "read 5 512 -> 2",
                                      "read 5 512 -> 0", "close 5 -> ok"}));
}

// The single line of 1000 bytes has no line end, so ReadLine has to join the blocks: 512, then
// 488, then a read of 0 bytes that ends the line.
TEST(ReadLineTest, ReadsTheDiskInBlocksOf512) {
  platform::SimulatedDos dos;
  dos.SetFile("T.TXT", std::string(1000, 'a'));
  RunForError(dos, [] {
    OpenChannel(T("T.TXT"), 1, Mode::kReading);
    EXPECT_EQ(ReadLine(1).size(), 1000U);
    CloseChannel(1);
  });
  EXPECT_EQ(dos.FileRequests(),
            (std::vector<std::string>{"open C:\\T.TXT read -> 5", "read 5 512 -> 512",
                                      "read 5 512 -> 488", "read 5 512 -> 0", "close 5 -> ok"}));
}

struct ReadFailureCase {
  const char* what;
  // Decides whether the extended code of a fault can be asked for: below 3 MS-DOS has no such
  // request.
  std::uint8_t dos_major;
  platform::Fault fault;
  int error;
};

class ReadFailureTest : public ::testing::TestWithParam<ReadFailureCase> {};

// A failed read leaves the channel open; the end of the run closes it.
TEST_P(ReadFailureTest, RaisesTheNumberOfTheDenial) {
  const ReadFailureCase& failure_case = GetParam();
  SCOPED_TRACE(failure_case.what);
  platform::SimulatedDos dos;
  dos.SetVersion(failure_case.dos_major, 30);
  dos.SetFile("T.TXT", "AB\r\n");
  // Opening for reading makes no read request, so the first one, which fails here, belongs to
  // ReadLine.
  dos.InjectAtKind(platform::RequestKind::kRead, 1, failure_case.fault);
  const int failure = RunForError(dos, [] {
    OpenChannel(T("T.TXT"), 1, Mode::kReading);
    ReadLine(1);
  });
  EXPECT_EQ(failure, failure_case.error);
  // Under DOS 2 the request must not even be made, so a correct error number alone is not enough.
  if (failure_case.dos_major < 3) {
    EXPECT_TRUE(dos.Describe({platform::RequestKind::kGetExtendedError}).empty());
  }
  EXPECT_EQ(dos.File("T.TXT"), "AB\r\n");
  ExpectNothingLeftOpen(dos);
}

// A denial with extended code 0x20 or 0x21 raises kWriteProtected. A plain denial and other codes
// raise kPathAccessError, unlike on opening for reading, where another code means kFileNotFound.
// The DOS 2 row carries 0x20 too, but it still ends as a plain denial because the extended code is
// out of reach.
INSTANTIATE_TEST_SUITE_P(
    Faults, ReadFailureTest,
    ::testing::Values(
        ReadFailureCase{"denied", 6, platform::Fault::DosError(5), error::kPathAccessError},
        ReadFailureCase{"sharing violation", 6, platform::Fault::DosError(5, 0x20),
                        error::kWriteProtected},
        ReadFailureCase{"lock violation", 6, platform::Fault::DosError(5, 0x21),
                        error::kWriteProtected},
        ReadFailureCase{"another code", 6, platform::Fault::DosError(6), error::kPathAccessError},
        ReadFailureCase{"sharing cannot be told under DOS 2", 2, platform::Fault::DosError(5, 0x20),
                        error::kPathAccessError},
        ReadFailureCase{"critical: drive not ready", 6,
                        platform::Fault::Critical(platform::critical_code::kNotReady),
                        error::kDiskNotReady}),
    NameFromWhat());

struct MisuseCase {
  const char* what;
  // Runs last, after both openings, because the error it raises ends the run.
  std::function<void()> misuse;
  int error;
};

class ChannelMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

// File 1 is open for reading, file 2 for writing.
TEST_P(ChannelMisuseTest, IsRefused) {
  SCOPED_TRACE(GetParam().what);
  platform::SimulatedDos dos;
  dos.SetFile("R.TXT", "AB\r\n");
  dos.SetFile("W.TXT", "old");
  const int failure = RunForError(dos, [&] {
    OpenChannel(T("R.TXT"), 1, Mode::kReading);
    // This opening already empties W.TXT, whatever the misuse does afterwards.
    OpenChannel(T("W.TXT"), 2, Mode::kWriting);
    GetParam().misuse();
  });
  EXPECT_EQ(failure, GetParam().error);
  // The misuse must not disturb the two channels opened before it; both still have to be closed
  // when the run ends.
  ExpectNothingLeftOpen(dos);
}

// A number that is out of range, such as 256, 300 or -1, raises the same error as a valid one that
// is not open, such as 3. A channel that is open but used in the wrong direction raises
// kBadFileMode instead, and the end test counts as reading.
INSTANTIATE_TEST_SUITE_P(
    Uses, ChannelMisuseTest,
    ::testing::Values(
        MisuseCase{"reading a file not open", [] { ReadLine(3); }, error::kBadFileNameOrNumber},
        MisuseCase{"reading file 0", [] { ReadLine(0); }, error::kBadFileNameOrNumber},
        MisuseCase{"reading file 256", [] { ReadLine(256); }, error::kBadFileNameOrNumber},
        MisuseCase{"end test on a file not open", [] { AtEndOfData(3); },
                   error::kBadFileNameOrNumber},
        MisuseCase{"reading a writing channel", [] { ReadLine(2); }, error::kBadFileMode},
        MisuseCase{"end test on a writing channel", [] { AtEndOfData(2); }, error::kBadFileMode},
        MisuseCase{"writing a file not open", [] { WriteText(3, T("X")); },
                   error::kBadFileNameOrNumber},
        MisuseCase{"writing file -1", [] { WriteText(-1, T("X")); }, error::kBadFileNameOrNumber},
        MisuseCase{"line end on a file not open", [] { WriteLineEnd(300); },
                   error::kBadFileNameOrNumber},
        MisuseCase{"writing a reading channel", [] { WriteText(1, T("X")); }, error::kBadFileMode},
        MisuseCase{"line end on a reading channel", [] { WriteLineEnd(1); }, error::kBadFileMode}),
    NameFromWhat());

}  // namespace
}  // namespace tambriol::files
