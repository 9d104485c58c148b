// Turning file names into resolved paths, and the names that are refused.

#include "files/name_resolution.h"

#include <gtest/gtest.h>

#include <string>

#include "files/file_channels.h"
#include "runtime/error_numbers.h"
#include "tests/files/channel_test_support.h"
#include "tests/support/simulated_dos.h"

namespace tambriol::files {
namespace {

namespace error = runtime::error;

// A row pairs a name and a current directory with either a path or an error number. Refused rows
// leave `path` empty; the test compares paths only where `error` is 0, so that empty string
// expects nothing.
struct NameCase {
  const char* what;
  std::string directory;  // the current directory of drive C:
  std::string name;
  std::string path;  // expected when `error` is 0
  int error = 0;
};

std::string Repeat(char byte, std::size_t count) { return std::string(count, byte); }

// The length limit counts the whole path. In the root the prefix takes 3 characters, so 126 more
// make 129 and pass, while 127 make 130 and are refused. With LOGS the prefix takes 8, which moves
// the edge to 121. A double-byte character counts as two: 3 + 124 + 2 is 129. Slashes and parent
// directories stay as written in the path.
std::vector<NameCase> NameCases() {
  using namespace std::string_literals;
  // Some literals are split because a hex escape takes in all hex digits after it: "\x1F" and "A"
  // written together would be one escape. The s suffix on "A\0B" keeps all three bytes, where a
  // plain literal would end at the NUL.
  return {
      {"in the root", "", "TAMBRIOL.INI", "C:\\TAMBRIOL.INI"},
      {"in a directory", "LOGS", "TAMBRIOL.INI", "C:\\LOGS\\TAMBRIOL.INI"},
      {"two levels down", "LOGS\\OLD", "CONSOLE", "C:\\LOGS\\OLD\\CONSOLE"},
      {"letters upper-cased", "LOGS", "tambriol.ini", "C:\\LOGS\\TAMBRIOL.INI"},
      {"an archive name", "", "24-03-15.001", "C:\\24-03-15.001"},
      {"drive letter of the current drive", "LOGS", "c:console", "C:\\LOGS\\CONSOLE"},
      {"drive letter with a path from the root", "LOGS", "D:\\X.TXT", "D:\\X.TXT"},
      {"drive without a current directory", "LOGS", "D:X.TXT", "", error::kDeviceUnavailable},
      {"a path from the root", "LOGS", "\\X.TXT", "C:\\X.TXT"},
      {"a slash from the root", "LOGS", "/x.txt", "C:/X.TXT"},
      {"a path below the directory", "LOGS", "old\\x.txt", "C:\\LOGS\\OLD\\X.TXT"},
      {"a point in a directory and in the file name", "", "A.B\\C.D", "C:\\A.B\\C.D"},
      {"two points in a directory", "", "A.B.C\\D.E", "C:\\A.B.C\\D.E"},
      {"parent directory", "LOGS", "..\\X.TXT", "C:\\LOGS\\..\\X.TXT"},
      {"space and high bytes kept", "", "A B\x7F\xFF", "C:\\A B\x7F\xFF"},
      {"a second point in the file name", "", "24-03-15.0.1", "", error::kBadFileName},
      {"a second point after a directory", "", "A.B\\C.D.E", "", error::kBadFileName},
      {"two points as the file name", "", "..", "", error::kBadFileName},
      {"NUL inside the name", "", "A\0B"s, "", error::kBadFileName},
      {"byte 01h", "", "A\x01", "", error::kBadFileName},
      {"byte 1Fh", "",
       "\x1F"
       "A",
       "", error::kBadFileName},
      {"tab", "", "A\tB", "", error::kBadFileName},
      {"colon after the drive", "", "C:A:B", "", error::kBadFileName},
      // The second byte of a double-byte character is neither a separator nor refused,
      // and is not upper-cased.
      {"double-byte character with 5Ch", "", "\x83\x5C.TXT", "C:\\\x83\x5C.TXT"},
      {"double-byte character with 7Ch", "",
       "\x81\x7C"
       "A",
       "C:\\\x81\x7C"
       "A"},
      {"double-byte character with a small letter", "", "\xE0\x61z", "C:\\\xE0\x61Z"},
      {"double-byte character with a control byte", "", "\xFC\x01", "C:\\\xFC\x01"},
      {"a lead byte at the end", "", "AB\x9F", "C:\\AB\x9F"},
      {"not a lead byte: A0h", "", "\xA0|", "", error::kBadFileName},
      {"a second point behind a double-byte 5Ch", "", "A.\x83\x5C.B", "", error::kBadFileName},
      {"129 characters in the root", "", Repeat('A', 126), "C:\\" + Repeat('A', 126)},
      {"130 characters in the root", "", Repeat('A', 127), "", error::kBadFileName},
      {"129 characters in a directory", "LOGS", Repeat('A', 121), "C:\\LOGS\\" + Repeat('A', 121)},
      {"130 characters in a directory", "LOGS", Repeat('A', 122), "", error::kBadFileName},
      {"a double-byte character that ends at 129", "", Repeat('A', 124) + "\x83\x5C",
       "C:\\" + Repeat('A', 124) + "\x83\x5C"},
      {"a double-byte character past 129", "", Repeat('A', 125) + "\x83\x5C", "",
       error::kBadFileName},
  };
}

class ResolveNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ResolveNameTest, GivesThePathOrRefuses) {
  const NameCase& name_case = GetParam();
  SCOPED_TRACE(name_case.what);
  platform::SimulatedDos dos;
  dos.SetCurrentDirectory(name_case.directory);
  std::string path;
  // `path` lives outside the lambda so that it can be compared after the run has ended.
  const int failure = RunForError(dos, [&] { path = ResolveName(T(name_case.name)); });
  EXPECT_EQ(failure, name_case.error);
  if (name_case.error == 0) {
    EXPECT_EQ(path, name_case.path);
  }
}

// The prefix is needed: it names the suite Names/ResolveNameTest, which keeps these rows apart
// from the plain tests below that use the same suite name with another fixture.
INSTANTIATE_TEST_SUITE_P(Names, ResolveNameTest, ::testing::ValuesIn(NameCases()), NameFromWhat());

TEST(ResolveNameTest, RefusesEveryReservedCharacter) {
  // The conversion to std::string leaves out the terminating NUL, which a loop over the bare
  // literal would visit as a twelfth character.
  for (const char refused : std::string("\"+,:;<=>[]|")) {
    SCOPED_TRACE(std::string("character ") + refused);
    platform::SimulatedDos dos;
    // The colon must not stand second, where it would name a drive.
    const std::string name = std::string("AB") + refused + "C.TXT";
    EXPECT_EQ(RunForError(dos, [&] { ResolveName(T(name)); }), error::kBadFileName);
  }
}

// The name itself is acceptable, so the error can come only from asking for the directory. It is
// the same number that a drive without a current directory gives.
TEST(ResolveNameTest, RefusesWhenTheCurrentDirectoryCannotBeHad) {
  platform::SimulatedDos dos;
  dos.SetCurrentDirectoryUnavailable(true);
  EXPECT_EQ(RunForError(dos, [] { ResolveName(T("TAMBRIOL.INI")); }), error::kDeviceUnavailable);
}

// The directory is asked at each resolution, not remembered from an earlier one.
TEST(ResolveNameTest, AsksForTheDirectoryOfTheNamedDrive) {
  platform::SimulatedDos dos;
  dos.SetCurrentDirectory("LOGS");
  // Both names are resolved within one run, with the directory changed in between. A directory
  // kept from the first call would give C:\LOGS\B for the second.
  RunForError(dos, [&] {
    EXPECT_EQ(ResolveName(T("A")), "C:\\LOGS\\A");
    dos.SetCurrentDirectory("OLD");
    EXPECT_EQ(ResolveName(T("c:B")), "C:\\OLD\\B");
  });
  // One request for each name, both with the same drive number, whether the drive is left out or
  // given as a small c.
  EXPECT_EQ(dos.Describe({platform::RequestKind::kGetCurrentDirectory}),
            (std::vector<std::string>{"directory 3 -> ok", "directory 3 -> ok"}));
}

// A path counts as open by its full resolved form, from the opening until the close. The same file
// name in the root is therefore a different file.
TEST(IsOpenPathTest, KnowsThePathsOfOpenChannels) {
  platform::SimulatedDos dos;
  dos.SetCurrentDirectory("LOGS");
  // Opening for reading does not create a file, so it has to exist beforehand.
  dos.SetFile("TAMBRIOL.INI", "DATE=\r\n");
  RunForError(dos, [] {
    EXPECT_FALSE(IsOpenPath("C:\\LOGS\\TAMBRIOL.INI"));
    // Opened by a small-letter name without a directory, yet found below under the upper-cased
    // full path.
    OpenChannel(T("tambriol.ini"), 1, Mode::kReading);
    EXPECT_TRUE(IsOpenPath("C:\\LOGS\\TAMBRIOL.INI"));
    EXPECT_FALSE(IsOpenPath("C:\\TAMBRIOL.INI"));
    EXPECT_FALSE(IsOpenPath("C:\\LOGS\\CONSOLE"));
    CloseChannel(1);
    EXPECT_FALSE(IsOpenPath("C:\\LOGS\\TAMBRIOL.INI"));
  });
}

}  // namespace
}  // namespace tambriol::files
