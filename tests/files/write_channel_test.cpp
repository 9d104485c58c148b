// Writing through the buffer, the cut at the first flush, and the flush at the close.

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

// Opens T.TXT as file 1 for writing, sends text through the channel's 512-byte buffer and closes
// it, then checks the error number, the file's contents and the full list of requests. The first
// flush cuts the file with a write of 0 bytes before any data goes out; the close flushes what is
// left. One group of cases runs without faults and expects the new contents, the other makes one
// request fail and expects the old ones. The table rows name handle 5 and the exact byte counts,
// so a change to the buffer size or the order of requests shows up in them.
constexpr char kOld[] = "old contents, longer than the new";

// Sends `count` bytes in pieces of 100, the last one shorter: 513 gives five pieces of 100 and one
// of 13, and the buffer is full after 12 bytes of that last piece. File 1 must be open for
// writing.
void WriteBytes(std::size_t count) {
  // Several texts, so that the buffer fills in the middle of one.
  for (std::size_t done = 0; done < count; done += 100) {
    WriteText(1, T(std::string(std::min<std::size_t>(100, count - done), 'x')));
  }
}

struct WriteCase {
  const char* what;
  std::function<void()> writes;  // on file 1, open for writing
  std::string after;
  // Only what lies between the open and the close; the test adds those two itself.
  Lines requests;
};

// The `s` suffix matters for the text with a NUL in it, which a plain literal would end after "A".
// With it the text is 8 bytes long, as its write request says.
std::vector<WriteCase> WriteCases() {
  using namespace std::string_literals;
  // A full buffer waits for the next byte: 512 bytes go out only at the close, while the 513th
  // forces them out and leaves 1 for the close. With 511 bytes and a line end, CR fills the buffer
  // and LF is the byte left over. 1100 bytes make 512, 512 and 76. A channel closed without any
  // data still sends the cut, so the old contents go.
  return {
      {"closed at once: empty", [] {}, "", {"write 5 0 -> 0"}},
      {"an empty text writes nothing", [] { WriteText(1, T("")); }, "", {"write 5 0 -> 0"}},
      {"shorter than the old contents",
       [] {
         WriteText(1, T("AB"));
         WriteLineEnd(1);
       },
       "AB\r\n",
       {"write 5 0 -> 0", "write 5 4 -> 4"}},
      {"bytes unchanged",
       [] { WriteText(1, T("A\0\x1A\r\n\x81\x5C\xFF"s)); },
       "A\0\x1A\r\n\x81\x5C\xFF"s,
       {"write 5 0 -> 0", "write 5 8 -> 8"}},
      {"512 bytes go out at the close",
       [] { WriteBytes(512); },
       std::string(512, 'x'),
       {"write 5 0 -> 0", "write 5 512 -> 512"}},
      {"the 513th byte flushes a full buffer",
       [] { WriteBytes(513); },
       std::string(513, 'x'),
       {"write 5 0 -> 0", "write 5 512 -> 512", "write 5 1 -> 1"}},
      {"a line end across the buffer's end",
       [] {
         WriteBytes(511);
         WriteLineEnd(1);
       },
       std::string(511, 'x') + "\r\n",
       {"write 5 0 -> 0", "write 5 512 -> 512", "write 5 1 -> 1"}},
      {"1100 bytes",
       [] { WriteBytes(1100); },
       std::string(1100, 'x'),
       {"write 5 0 -> 0", "write 5 512 -> 512", "write 5 512 -> 512", "write 5 76 -> 76"}},
  };
}

class WriteChannelTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteChannelTest, ReplacesTheContentsAtTheClose) {
  const WriteCase& write_case = GetParam();
  SCOPED_TRACE(write_case.what);
  SimulatedDos dos;
  dos.SetFile("T.TXT", kOld);
  const int failure = RunForError(dos, [&] {
    OpenChannel(T("T.TXT"), 1, Mode::kWriting);
    write_case.writes();
    // Nothing reaches the disk before the close, unless the buffer overflowed.
    if (write_case.requests.size() <= 2) {
      EXPECT_EQ(dos.File("T.TXT"), kOld);
    }
    CloseChannel(1);
  });
  EXPECT_EQ(failure, 0);
  EXPECT_EQ(dos.File("T.TXT"), write_case.after);
  // Comparing the whole list, open and close included, also catches a request too many, such as a
  // second cut.
  Lines expected{"open C:\\T.TXT write -> 5"};
  expected.insert(expected.end(), write_case.requests.begin(), write_case.requests.end());
  expected.push_back("close 5 -> ok");
  EXPECT_EQ(dos.FileRequests(), expected);
  ExpectNothingLeftOpen(dos);
}

// The name generator has to give each case of a suite a different name, because GoogleTest refuses
// duplicates.
INSTANTIATE_TEST_SUITE_P(Writes, WriteChannelTest, ::testing::ValuesIn(WriteCases()),
                         NameFromWhat());

struct FlushFailureCase {
  const char* what;
  RequestKind kind;
  // Counted from 1 among the requests of `kind`: write 1 is the cut, write 2 the first data.
  int nth;
  Fault fault;
  // 3 bytes stay in the buffer, so the fault strikes in CloseChannel. 600 overflow it, so the
  // fault strikes inside WriteBytes and CloseChannel is not reached.
  std::size_t bytes;  // written before the close
  int error;
  Lines requests;  // after the opening
  // Under version 2 the extended code is not used: error 5 with 0x20 gives kPathAccessError there,
  // but kWriteProtected under version 6.
  std::uint8_t dos_major = 6;
  // The failing channel is let go before the failure is reported, not by the end of
  // the run.
  bool released_before_report = true;
};

// Takes the first console output as the start of the error report and looks for a close after it.
// This works only while the run prints nothing else beforehand. Without any output, or without any
// close, the answer is true.
bool ClosedBeforeReport(const SimulatedDos& dos) {
  bool reporting = false;
  for (const platform::Request& request : dos.Requests()) {
    if (request.kind == RequestKind::kConsoleOutput) reporting = true;
    if (request.kind == RequestKind::kClose && reporting) return false;
  }
  return true;
}

// These are faults for the simulated machine, seen in the request lists as "critical 02" and
// "critical 00"; the numbers a run should end with come from the error namespace, which has a
// kWriteProtected of its own.
const Fault kNotReady = Fault::Critical(platform::critical_code::kNotReady);
const Fault kWriteProtected = Fault::Critical(platform::critical_code::kWriteProtected);

std::vector<FlushFailureCase> FlushFailureCases() {
  constexpr auto kWrite = RequestKind::kWrite;
  constexpr auto kClose = RequestKind::kClose;
  // After a failed cut no data is written, only the handle is closed. A short count means a full
  // disk, whether 1 of 3 bytes went out or none. After a critical error at the close, the handle
  // is closed again; that second close gets error 6, invalid handle, which must not replace the
  // first failure as the one reported.
  return {
      {"the cut is denied",
       kWrite,
       1,
       Fault::DosError(5),
       3,
       error::kPathAccessError,
       {"write 5 0 -> error 5", "close 5 -> ok"}},
      {"the cut meets a sharing violation",
       kWrite,
       1,
       Fault::DosError(5, 0x20),
       3,
       error::kWriteProtected,
       {"write 5 0 -> error 5", "close 5 -> ok"}},
      {"the cut meets a sharing violation under DOS 2",
       kWrite,
       1,
       Fault::DosError(5, 0x20),
       3,
       error::kPathAccessError,
       {"write 5 0 -> error 5", "close 5 -> ok"},
       2},
      {"the write is denied",
       kWrite,
       2,
       Fault::DosError(5),
       3,
       error::kPathAccessError,
       {"write 5 0 -> 0", "write 5 3 -> error 5", "close 5 -> ok"}},
      {"the write meets a lock violation",
       kWrite,
       2,
       Fault::DosError(5, 0x21),
       3,
       error::kWriteProtected,
       {"write 5 0 -> 0", "write 5 3 -> error 5", "close 5 -> ok"}},
      {"the write fails with another code",
       kWrite,
       2,
       Fault::DosError(6),
       3,
       error::kPathAccessError,
       {"write 5 0 -> 0", "write 5 3 -> error 6", "close 5 -> ok"}},
      {"the disk is full",
       kWrite,
       2,
       Fault::ShortWrite(1),
       3,
       error::kDiskFull,
       {"write 5 0 -> 0", "write 5 3 -> 1", "close 5 -> ok"}},
      {"the disk is full at once",
       kWrite,
       2,
       Fault::ShortWrite(0),
       3,
       error::kDiskFull,
       {"write 5 0 -> 0", "write 5 3 -> 0", "close 5 -> ok"}},
      {"the close is denied",
       kClose,
       1,
       Fault::DosError(5),
       3,
       error::kPathAccessError,
       {"write 5 0 -> 0", "write 5 3 -> 3", "close 5 -> error 5"}},
      {"the close meets a sharing violation",
       kClose,
       1,
       Fault::DosError(5, 0x20),
       3,
       error::kWriteProtected,
       {"write 5 0 -> 0", "write 5 3 -> 3", "close 5 -> error 5"}},
      // A critical error abandons the request: the handle is closed once more, and the
      // channel is gone before the end of the run could flush it again.
      {"critical error at the cut",
       kWrite,
       1,
       kNotReady,
       3,
       error::kDiskNotReady,
       {"write 5 0 -> critical 02", "close 5 -> ok"}},
      {"critical error at the write",
       kWrite,
       2,
       kNotReady,
       3,
       error::kDiskNotReady,
       {"write 5 0 -> 0", "write 5 3 -> critical 02", "close 5 -> ok"}},
      {"write-protected disk at the write",
       kWrite,
       2,
       kWriteProtected,
       3,
       error::kWriteProtected,
       {"write 5 0 -> 0", "write 5 3 -> critical 00", "close 5 -> ok"}},
      {"critical error at the close",
       kClose,
       1,
       kNotReady,
       3,
       error::kDiskNotReady,
       {"write 5 0 -> 0", "write 5 3 -> 3", "close 5 -> critical 02", "close 5 -> error 6"}},
      // A full buffer goes out in the middle of the writing.
      {"the disk is full at a flush while writing",
       kWrite,
       2,
       Fault::ShortWrite(100),
       600,
       error::kDiskFull,
       {"write 5 0 -> 0", "write 5 512 -> 100", "close 5 -> ok"}},
      // Not part of a close: the channel stays open, and the end of the run closes it
      // without writing again.
      {"a denied flush while writing",
       kWrite,
       2,
       Fault::DosError(5),
       600,
       error::kPathAccessError,
       {"write 5 0 -> 0", "write 5 512 -> error 5", "close 5 -> ok"},
       6,
       false},
      {"critical error at a flush while writing",
       kWrite,
       2,
       kNotReady,
       600,
       error::kDiskNotReady,
       {"write 5 0 -> 0", "write 5 512 -> critical 02", "close 5 -> ok"}},
  };
}

class FlushFailureTest : public ::testing::TestWithParam<FlushFailureCase> {};

// Whatever fails, the old contents stay, and the channel and its handle are gone.
TEST_P(FlushFailureTest, RaisesAndKeepsTheOldContents) {
  const FlushFailureCase& failure_case = GetParam();
  SCOPED_TRACE(failure_case.what);
  SimulatedDos dos;
  dos.SetVersion(failure_case.dos_major, 11);
  dos.SetFile("T.TXT", kOld);
  // Armed before the run, so the requests are counted from the opening on.
  dos.InjectAtKind(failure_case.kind, failure_case.nth, failure_case.fault);
  const int failure = RunForError(dos, [&] {
    OpenChannel(T("T.TXT"), 1, Mode::kWriting);
    WriteBytes(failure_case.bytes);
    CloseChannel(1);
  });
  EXPECT_EQ(failure, failure_case.error);
  // True even where the cut went through and part of the data was taken, as with 100 of 512 bytes.
  EXPECT_EQ(dos.File("T.TXT"), kOld);
  Lines expected{"open C:\\T.TXT write -> 5"};
  expected.insert(expected.end(), failure_case.requests.begin(), failure_case.requests.end());
  // The list must end with the close: a further write would mean that the end of the run had
  // flushed the failed channel again.
  EXPECT_EQ(dos.FileRequests(), expected);
  // Expected false only for the denied flush while writing, where the close comes after the error
  // report.
  EXPECT_EQ(ClosedBeforeReport(dos), failure_case.released_before_report);
  ExpectNothingLeftOpen(dos);
}

INSTANTIATE_TEST_SUITE_P(Faults, FlushFailureTest, ::testing::ValuesIn(FlushFailureCases()),
                         NameFromWhat());

}  // namespace
}  // namespace tambriol::files
