// Opening a channel: the checks before any request, and every way MS-DOS can refuse.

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

// Each row starts from T.TXT holding "old", lets `setup` change the machine, then opens and closes
// one channel. Afterwards the error number, the file's content and, where given, the exact file
// requests are compared.
struct OpenCase {
  const char* what;
  Mode mode;
  std::function<void(SimulatedDos&)> setup;  // T.TXT holds "old" before it
  int error;
  std::optional<std::string> after;        // T.TXT after the run; nullopt: no such file
  // Empty means that the requests are not compared, not that none are expected.
  std::vector<std::string> requests = {};  // file requests, when the row names them
};

// For writing, this leads past the first open, which fails with error 2, to the create request.
// For reading, the same failure is final.
void Missing(SimulatedDos& dos) { dos.RemoveFile("T.TXT"); }

// The directory is made current before it is removed. Resolving the name therefore still succeeds,
// and it is the open request that finds the path missing.
void MissingDirectory(SimulatedDos& dos) {
  dos.SetCurrentDirectory("LOGS");
  dos.RemoveDirectory("LOGS");
}

// Builds a setup in which the nth request of one kind fails. With `missing` set, the file is
// removed first, so an opening for writing has to create it; open number 2 is then the one that
// follows the creation. The DOS version matters because the reason behind a denial can be told
// under version 6 but not under version 2.
std::function<void(SimulatedDos&)> FaultAt(RequestKind kind, int nth, Fault fault,
                                           bool missing = false, std::uint8_t dos_major = 6) {
  // Captured by value, since the returned function runs long after the arguments are gone.
  return [=](SimulatedDos& dos) {
    if (missing) Missing(dos);
    dos.SetVersion(dos_major, 11);
    dos.InjectAtKind(kind, nth, fault);
  };
}

// The same held file gives two errors depending on the version: kWriteProtected under 6, where the
// sharing violation can be told from a plain denial, and kPathAccessError under 2, where it
// cannot.
std::function<void(SimulatedDos&)> Held(std::uint8_t dos_major) {
  return [=](SimulatedDos& dos) {
    dos.SetVersion(dos_major, 11);
    dos.SetHeldByAnotherProgram("T.TXT", true);
  };
}

constexpr auto kR = Mode::kReading;
constexpr auto kW = Mode::kWriting;
// A critical error is raised as kDiskNotReady whether it strikes the open, the create or the
// close, unlike a DOS error code, whose meaning depends on the request and the mode.
const Fault kNotReady = Fault::Critical(platform::critical_code::kNotReady);

// The same refusal can raise different numbers. A code without a meaning of its own becomes
// kFileNotFound when reading and kTooManyFiles when writing, and so does a lack of handles. A
// sharing violation is kWriteProtected on an open but kPathAccessError on a create. A denied
// create counts as a full directory, kTooManyFiles, with extended code 0x52 or under DOS 2, where
// no extended code can be had.
std::vector<OpenCase> OpenCases() {
  // Writing opens the file first and creates it only after error 2; the new file is closed and
  // opened again. In the requests, 5 is the handle that the open returns. The write of 0 bytes
  // cuts the file to nothing, and it comes after the channel's memory is allocated: when that
  // allocation fails, no write is made and T.TXT still holds "old". A failure after the creation
  // leaves the new, empty file behind.
  return {
      {"reading an existing file",
       kR,
       [](SimulatedDos&) {},
       0,
       "old",
       {"open C:\\T.TXT read -> 5", "close 5 -> ok"}},
      {"reading a read-only file", kR, [](SimulatedDos& dos) { dos.SetReadOnly("T.TXT", true); }, 0,
       "old"},
      {"reading a missing file", kR, Missing, error::kFileNotFound, std::nullopt},
      {"reading without a free handle", kR, [](SimulatedDos& dos) { dos.SetMaxOpenHandles(0); },
       error::kFileNotFound, "old"},
      {"reading, another code", kR, FaultAt(RequestKind::kOpen, 1, Fault::DosError(6)),
       error::kFileNotFound, "old"},
      {"reading in a missing directory", kR, MissingDirectory, error::kPathNotFound, std::nullopt},
      {"reading a file held by another program", kR, Held(6), error::kWriteProtected, "old"},
      {"reading a held file under DOS 2", kR, Held(2), error::kPathAccessError, "old"},
      {"reading, lock violation", kR, FaultAt(RequestKind::kOpen, 1, Fault::DosError(5, 0x21)),
       error::kWriteProtected, "old"},
      {"reading, plain denial", kR, FaultAt(RequestKind::kOpen, 1, Fault::DosError(5)),
       error::kPathAccessError, "old"},
      {"reading, no memory for the channel",
       kR,
       FaultAt(RequestKind::kAllocateChannelBlock, 1, Fault::NoMemory()),
       error::kOutOfMemory,
       "old",
       {"open C:\\T.TXT read -> 5", "close 5 -> ok"}},
      {"reading, critical error", kR, FaultAt(RequestKind::kOpen, 1, kNotReady),
       error::kDiskNotReady, "old"},

      {"writing an existing file",
       kW,
       [](SimulatedDos&) {},
       0,
       "",
       {"open C:\\T.TXT write -> 5", "write 5 0 -> 0", "close 5 -> ok"}},
      {"writing a missing file creates it",
       kW,
       Missing,
       0,
       "",
       {"open C:\\T.TXT write -> error 2", "create C:\\T.TXT -> 5", "close 5 -> ok",
        "open C:\\T.TXT write -> 5", "write 5 0 -> 0", "close 5 -> ok"}},
      {"writing in a missing directory", kW, MissingDirectory, error::kPathNotFound, std::nullopt},
      {"writing a read-only file", kW, [](SimulatedDos& dos) { dos.SetReadOnly("T.TXT", true); },
       error::kPathAccessError, "old"},
      {"writing a file held by another program", kW, Held(6), error::kWriteProtected, "old"},
      {"writing a held file under DOS 2", kW, Held(2), error::kPathAccessError, "old"},
      {"writing without a free handle", kW, [](SimulatedDos& dos) { dos.SetMaxOpenHandles(0); },
       error::kTooManyFiles, "old"},
      {"writing, another code", kW, FaultAt(RequestKind::kOpen, 1, Fault::DosError(6)),
       error::kTooManyFiles, "old"},
      {"creating, directory full", kW,
       FaultAt(RequestKind::kCreate, 1, Fault::DosError(5, 0x52), true), error::kTooManyFiles,
       std::nullopt},
      {"creating, denied under DOS 2", kW,
       FaultAt(RequestKind::kCreate, 1, Fault::DosError(5), true, 2), error::kTooManyFiles,
       std::nullopt},
      {"creating, plain denial", kW, FaultAt(RequestKind::kCreate, 1, Fault::DosError(5), true),
       error::kPathAccessError, std::nullopt},
      {"creating, sharing violation", kW,
       FaultAt(RequestKind::kCreate, 1, Fault::DosError(5, 0x20), true), error::kPathAccessError,
       std::nullopt},
      {"creating, file not found", kW, FaultAt(RequestKind::kCreate, 1, Fault::DosError(2), true),
       error::kFileNotFound, std::nullopt},
      {"creating, path not found", kW, FaultAt(RequestKind::kCreate, 1, Fault::DosError(3), true),
       error::kTooManyFiles, std::nullopt},
      {"creating, critical error", kW, FaultAt(RequestKind::kCreate, 1, kNotReady, true),
       error::kDiskNotReady, std::nullopt},
      // The created handle is closed once more by the abandon, its result not looked at.
      {"closing the created file, critical error",
       kW,
       FaultAt(RequestKind::kClose, 1, kNotReady, true),
       error::kDiskNotReady,
       "",
       {"open C:\\T.TXT write -> error 2", "create C:\\T.TXT -> 5", "close 5 -> critical 02",
        "close 5 -> error 6"}},
      {"opening the created file, sharing violation", kW,
       FaultAt(RequestKind::kOpen, 2, Fault::DosError(5, 0x20), true), error::kWriteProtected, ""},
      {"opening the created file, plain denial", kW,
       FaultAt(RequestKind::kOpen, 2, Fault::DosError(5), true), error::kPathAccessError, ""},
      {"opening the created file, file not found", kW,
       FaultAt(RequestKind::kOpen, 2, Fault::DosError(2), true), error::kFileNotFound, ""},
      {"opening the created file, another code", kW,
       FaultAt(RequestKind::kOpen, 2, Fault::DosError(4), true), error::kTooManyFiles, ""},
      {"writing, no memory for the channel",
       kW,
       FaultAt(RequestKind::kAllocateChannelBlock, 1, Fault::NoMemory()),
       error::kOutOfMemory,
       "old",
       {"open C:\\T.TXT write -> 5", "close 5 -> ok"}},
      {"writing, critical error", kW, FaultAt(RequestKind::kOpen, 1, kNotReady),
       error::kDiskNotReady, "old"},
  };
}

class OpenChannelTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenChannelTest, OpensOrRaisesAndLeavesTheDiskAsItWas) {
  const OpenCase& open_case = GetParam();
  SCOPED_TRACE(open_case.what);
  SimulatedDos dos;
  // This has to come before `setup`, which may remove the file or mark it as read-only or held.
  dos.SetFile("T.TXT", "old");
  open_case.setup(dos);

  // An error raised by OpenChannel ends the run there, so the two lines after it count only for
  // rows that succeed.
  const int failure = RunForError(dos, [&] {
    OpenChannel(T("T.TXT"), 1, open_case.mode);
    // Still one channel when the file was created, closed and opened again on the way.
    EXPECT_EQ(OpenChannelCount(), 1);
    CloseChannel(1);
  });

  EXPECT_EQ(failure, open_case.error);
  // Both sides are optional, so nullopt matches a file that does not exist, while "" matches one
  // that exists but is empty.
  EXPECT_EQ(dos.File("T.TXT"), open_case.after);
  if (!open_case.requests.empty()) {
    EXPECT_EQ(dos.FileRequests(), open_case.requests);
  }
  // Checked for failing rows too: a handle obtained before the failure, as when memory runs out,
  // must have been given back.
  ExpectNothingLeftOpen(dos);
}

INSTANTIATE_TEST_SUITE_P(Rows, OpenChannelTest, ::testing::ValuesIn(OpenCases()), NameFromWhat());

// A body makes up the whole run, so `opens` includes the openings that only prepare the case. A
// value of 0 shows that the refusal came before the disk was asked.
struct CheckCase {
  const char* what;
  std::function<void()> body;  // R.TXT and T.TXT exist
  int error;
  int opens;  // open requests made in all
};

class OpenChecksTest : public ::testing::TestWithParam<CheckCase> {};

// The name is checked before the number: "A+B" with number 0 raises kBadFileName, and so does
// "A;B" on a number already in use. The range of the number and its use follow, all without an
// open request.
TEST_P(OpenChecksTest, ComeInOrderBeforeAnyOpenRequest) {
  SCOPED_TRACE(GetParam().what);
  SimulatedDos dos;
  // R.TXT only serves to occupy a number, so that T.TXT is the file refused.
  dos.SetFile("R.TXT", "r");
  dos.SetFile("T.TXT", "t");
  const int failure = RunForError(dos, GetParam().body);
  EXPECT_EQ(failure, GetParam().error);
  // The cast keeps the comparison between unsigned values.
  EXPECT_EQ(dos.Describe({RequestKind::kOpen}).size(), static_cast<std::size_t>(GetParam().opens));
  // Holds for the writing rows as well: a refused opening must not have emptied the file.
  EXPECT_EQ(dos.File("T.TXT"), "t");
  ExpectNothingLeftOpen(dos);
}

// Numbers 1 to 255 are usable; 0, 256 and -1 lie just outside or below. A file may be open on two
// numbers as long as both read; asking to write a file that is already open raises kAlreadyOpen.
INSTANTIATE_TEST_SUITE_P(
    Checks, OpenChecksTest,
    ::testing::Values(CheckCase{"an empty name", [] { OpenChannel(T(""), 1, kR); },
                                error::kBadFileNameOrNumber, 0},
                      CheckCase{"an empty name before a bad number",
                                [] { OpenChannel(T(""), 0, kW); }, error::kBadFileNameOrNumber, 0},
                      CheckCase{"a refused name before a bad number",
                                [] { OpenChannel(T("A+B"), 0, kR); }, error::kBadFileName, 0},
                      CheckCase{"file number 0", [] { OpenChannel(T("T.TXT"), 0, kR); },
                                error::kBadFileNameOrNumber, 0},
                      CheckCase{"file number 256", [] { OpenChannel(T("T.TXT"), 256, kW); },
                                error::kBadFileNameOrNumber, 0},
                      CheckCase{"a negative file number", [] { OpenChannel(T("T.TXT"), -1, kR); },
                                error::kBadFileNameOrNumber, 0},
                      CheckCase{"file number 255 is usable",
                                [] {
                                  OpenChannel(T("T.TXT"), 255, kR);
                                  CloseChannel(255);
                                },
                                0, 1},
                      CheckCase{"a file number in use",
                                [] {
                                  // This opening succeeds and is the one request counted; the
                                  // second stops at the number in use.
                                  OpenChannel(T("R.TXT"), 1, kR);
                                  OpenChannel(T("T.TXT"), 1, kR);
                                },
                                error::kAlreadyOpen, 1},
                      CheckCase{"a refused name on a number in use",
                                [] {
                                  OpenChannel(T("R.TXT"), 1, kR);
                                  OpenChannel(T("A;B"), 1, kR);
                                },
                                error::kBadFileName, 1},
                      CheckCase{"writing a file open on another number",
                                [] {
                                  OpenChannel(T("T.TXT"), 2, kR);
                                  // The small letters show that the resolved path is compared, not
                                  // the name as given.
                                  OpenChannel(T("t.txt"), 1, kW);
                                },
                                error::kAlreadyOpen, 1},
                      CheckCase{"reading a file open on another number",
                                [] {
                                  // Each reader makes its own open request, hence 2, and each
                                  // channel is closed by its own number.
                                  OpenChannel(T("T.TXT"), 2, kR);
                                  OpenChannel(T("T.TXT"), 1, kR);
                                  CloseChannel(1);
                                  CloseChannel(2);
                                },
                                0, 2}),
    NameFromWhat());

// Every run registers the close-all procedure anew at its openings (StartUp clears
// it), and registering twice in one run closes nothing twice.
TEST(OpenChannelTest, EachRunsEndClosesWhatItLeftOpen) {
  // One machine serves both runs, so its list of requests adds up over them.
  SimulatedDos dos;
  dos.SetFile("A.TXT", "old a");
  dos.SetFile("B.TXT", "old b");
  dos.SetFile("C.TXT", "old c");
  for (const char* name : {"A.TXT", "B.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(RunForError(dos,
                          [&] {
                            // Neither channel is closed in the body; both are left to the end of
                            // the run.
                            OpenChannel(T(name), 1, kW);
                            OpenChannel(T("C.TXT"), 2, kW);
                            WriteText(1, T("new"));
                          }),
              0);
    // The text is on the disk although the body never closed the channel.
    EXPECT_EQ(dos.File(name), "new");
    ExpectNothingLeftOpen(dos);
  }
  // Two channels in each of two runs make 4. All the files exist beforehand; a missing one would
  // add a close after its creation. A second close of the same channel would show here as a higher
  // count.
  EXPECT_EQ(dos.Describe({RequestKind::kClose}).size(), 4U);
  // Opening for writing alone empties the file, even when nothing is written to it.
  EXPECT_EQ(dos.File("C.TXT"), "");
}

}  // namespace
}  // namespace tambriol::files
