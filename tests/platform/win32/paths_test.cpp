// Resolved paths of drive C: as Win32 paths below the start directory.

#include "platform/win32/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/win32/test_support.h"

namespace tambriol::platform {
namespace {

const std::wstring kStart = L"\\\\?\\Z:\\logs here";

struct MapCase {
  const char* resolved;
  MappedPath::Kind kind;
  const wchar_t* path;  // below kStart, for kOnDriveC
};

TEST(Win32Paths, MapsDriveCBelowTheStartDirectory) {
  using K = MappedPath::Kind;
  const MapCase cases[] = {
      {"C:\\TAMBRIOL.INI", K::kOnDriveC, L"\\TAMBRIOL.INI"},
      {"c:/LOGS/CONSOLE", K::kOnDriveC, L"\\LOGS\\CONSOLE"},
      {"C:\\", K::kOnDriveC, L"\\"},
      {"C:\\A\\\\B\\", K::kOnDriveC, L"\\A\\B"},
      // The \\?\ form takes "." and ".." literally, so they are settled before it.
      {"C:\\.\\X", K::kOnDriveC, L"\\X"},
      {"C:\\A\\..\\B", K::kOnDriveC, L"\\B"},
      {"C:\\..\\..\\X", K::kOnDriveC, L"\\X"},
      // Device names are ordinary names in the \\?\ form.
      {"C:\\CON", K::kOnDriveC, L"\\CON"},
      // Shift-JIS: the character 日 is 93h FAh.
      {"C:\\\x93\xFA.TXT", K::kOnDriveC, L"\\\u65E5.TXT"},
      {"C:\\\x93", K::kUnusable, L""},  // a lead byte alone
      {"D:\\X", K::kOtherDrive, L""},
      {"C:", K::kOtherDrive, L""},
      {"", K::kOtherDrive, L""},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.resolved);
    const MappedPath mapped = MapResolvedPath(kStart, c.resolved);
    EXPECT_EQ(mapped.kind, c.kind);
    if (c.kind == K::kOnDriveC) {
      EXPECT_EQ(mapped.path, kStart + c.path);
    }
  }
}

TEST(Win32Paths, NothingIsOnDriveCWithoutAStartDirectory) {
  EXPECT_EQ(MapResolvedPath(L"", "C:\\X").kind, MappedPath::Kind::kUnusable);
  EXPECT_EQ(MapResolvedPath(L"", "D:\\X").kind, MappedPath::Kind::kOtherDrive);
}

TEST(Win32Paths, StartDirectoryIsTheWorkingDirectoryInTheLongForm) {
  const win32_test::ScratchWorkingDirectory scratch;
  EXPECT_EQ(StartDirectory(), L"\\\\?\\" + scratch.path());
  EXPECT_TRUE(IsDirectory(StartDirectory() + L"\\"));
}

TEST(Win32Paths, StartDirectoryAtADriveRootHasNoTrailingSeparator) {
  wchar_t saved[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryW(MAX_PATH + 1, saved);
  ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
  const std::wstring start = StartDirectory();
  ::SetCurrentDirectoryW(saved);
  EXPECT_EQ(start, L"\\\\?\\C:");
  EXPECT_EQ(MapResolvedPath(start, "C:\\X").path, L"\\\\?\\C:\\X");
  EXPECT_EQ(MapResolvedPath(start, "C:\\").path, L"\\\\?\\C:\\");
}

}  // namespace
}  // namespace tambriol::platform
