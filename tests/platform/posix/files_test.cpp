// File requests of the POSIX stand-in on the real file system.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "platform/posix/calls.h"
#include "tests/platform/posix/call_faults.h"
#include "tests/platform/posix/test_support.h"
#include "tests/platform/stand_in_test_support.h"

namespace tambriol::platform {
namespace {

using posix_test::ReadFile;
using posix_test::WriteFile;
using stand_in_test::Bytes;
using stand_in_test::ReadThroughDos;
using stand_in_test::Rewrite;

using PosixFilesTest = stand_in_test::MachineInScratch<posix_test::ScratchWorkingDirectory>;

TEST_F(PosixFilesTest, RemovedWorkingDirectoryCannotBeHad) {
  Machine();
  ASSERT_EQ(::rmdir(scratch_.path().c_str()), 0);
  std::string directory;
  EXPECT_FALSE(Machine().GetCurrentDirectory(0, directory));
  EXPECT_EQ(Machine().Open("C:\\TAMBRIOL.INI", Access::kReadOnly).error, dos_error::kPathNotFound);
  EXPECT_EQ(Machine().Create("C:\\TAMBRIOL.INI").error, dos_error::kPathNotFound);
}

TEST_F(PosixFilesTest, OpenFailsWithTheCodeMsDosGives) {
  WriteFile(scratch_ / "FILE", "x");
  std::filesystem::create_directory(scratch_ / "DIR");
  std::filesystem::create_symlink("nowhere", scratch_ / "DANGLE");
  const stand_in_test::OpenCase cases[] = {
      // A missing name or directory: HostDosTest, on every host.
      {"C:\\DANGLE\\X", Access::kReadOnly, dos_error::kPathNotFound},
      {"C:\\FILE\\X", Access::kReadOnly, dos_error::kPathNotFound},
      {"C:\\DIR", Access::kWriteOnly, dos_error::kAccessDenied},
      {"D:\\FILE", Access::kReadOnly, dos_error::kPathNotFound},
      {"A:\\FILE", Access::kWriteOnly, dos_error::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const DosResult result = Machine().Open(c.path, c.access);
    EXPECT_EQ(result.error, c.code);
    EXPECT_EQ(Machine().GetExtendedError(), c.code);
  }
}

// Root may write to any file, but MS-DOS refuses a read-only file to every program.
TEST_F(PosixFilesTest, FileWithoutWriteBitsIsReadOnlyEvenForRoot) {
  for (const mode_t mode : {0444, 0400, 0000, 0555}) {
    SCOPED_TRACE(mode);
    WriteFile(scratch_ / "TAMBRIOL.INI", "old");
    ASSERT_EQ(::chmod((scratch_ / "TAMBRIOL.INI").c_str(), mode), 0);
    EXPECT_EQ(Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly).error,
              dos_error::kAccessDenied);
    EXPECT_EQ(Machine().Create("C:\\TAMBRIOL.INI").error, dos_error::kAccessDenied);
    ASSERT_EQ(::chmod((scratch_ / "TAMBRIOL.INI").c_str(), 0644), 0);
    EXPECT_EQ(ReadFile(scratch_ / "TAMBRIOL.INI"), "old");
  }
  // One write bit is enough.
  WriteFile(scratch_ / "WONLY", "old");
  ASSERT_EQ(::chmod((scratch_ / "WONLY").c_str(), 0200), 0);
  const DosResult opened = Machine().Open("C:\\WONLY", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(Machine().Close(opened.value).ok());
}

// The program's own pattern: create the missing file, close it, open it for
// writing, cut, write, close; then read it back.
TEST_F(PosixFilesTest, CreateWriteCloseAndReadBack) {
  const mode_t old_mask = ::umask(022);
  const DosResult created = Machine().Create("C:\\TAMBRIOL.INI");
  ::umask(old_mask);
  ASSERT_TRUE(created.ok());
  EXPECT_GE(created.value, 5);  // 0 to 4 are the standard devices
  EXPECT_TRUE(Machine().Close(created.value).ok());
  struct stat status {};
  ASSERT_EQ(::stat((scratch_ / "TAMBRIOL.INI").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644U);
  EXPECT_EQ(status.st_size, 0);

  const std::string contents = "DATE=24-03-15\r\nNUM=  1\r\n";
  Rewrite(Machine(), "C:\\TAMBRIOL.INI", contents);
  EXPECT_EQ(ReadThroughDos(Machine(), "C:\\TAMBRIOL.INI"), contents);
}

TEST_F(PosixFilesTest, CreateInMissingDirectoryIsPathNotFound) {
  EXPECT_EQ(Machine().Create("C:\\NODIR\\X").error, dos_error::kPathNotFound);
}

// The codes every host gives: HostDosTest. One name given twice is one entry here.
TEST_F(PosixFilesTest, RenameOfANameToItselfIsRefusedAndChangesNothing) {
  WriteFile(scratch_ / "CONSOLE", "log");
  EXPECT_EQ(Machine().Rename("C:\\CONSOLE", "C:\\CONSOLE").error, dos_error::kAccessDenied);
  EXPECT_EQ(ReadFile(scratch_ / "CONSOLE"), "log");
  EXPECT_EQ(posix_test::Names(scratch_.path()).size(), 1U);
}

TEST_F(PosixFilesTest, RenameAcrossFileSystemsIsNotSameDevice) {
  struct stat here {};
  struct stat shm {};
  if (::stat(scratch_.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "/dev/shm is not another file system here";
  }
  const posix_test::ScratchWorkingDirectory elsewhere("/dev/shm");
  ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
  std::filesystem::create_directory_symlink(elsewhere.path(), scratch_ / "SHM");
  WriteFile(scratch_ / "CONSOLE", "log");
  EXPECT_EQ(Machine().Rename("C:\\CONSOLE", "C:\\SHM\\NEW").error, dos_error::kNotSameDevice);
  EXPECT_EQ(ReadFile(scratch_ / "CONSOLE"), "log");
}

// A working directory whose path is far longer than any resolved path may be.
TEST(PosixDeepWorkingDirectory, FileRequestsWorkThere) {
  const posix_test::ScratchWorkingDirectory scratch;
  std::string deep;
  while (deep.size() < 320) {
    const std::string step = "level " + std::to_string(deep.size()) + " \xE6\x97\xA5";
    ASSERT_EQ(::mkdir(step.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(step.c_str()), 0);
    deep += "/" + step;
  }
  const std::string here = scratch.path() + deep;
  WriteFile(here + "/CONSOLE", "log");
  NativeDos dos;
  std::string directory;
  EXPECT_TRUE(dos.GetCurrentDirectory(0, directory));
  EXPECT_TRUE(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.001").ok());
  EXPECT_EQ(ReadFile(here + "/24-03-15.001"), "log");
  EXPECT_EQ(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.002").error, dos_error::kFileNotFound);

  const DosResult opened = dos.Open("C:\\24-03-15.001", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(dos.Write(opened.value, Bytes("new")).value, 3);
  EXPECT_TRUE(dos.Close(opened.value).ok());
  EXPECT_EQ(ReadFile(here + "/24-03-15.001"), "new");
}

// Linux's no-replace rename refused with `error` for the scope. The portable host
// has no such call: it always renames by a link and an unlink.
class NoReplaceRenameRefused {
 public:
#ifdef TAMBRIOL_POSIX_SYSTEM_LINUX
  explicit NoReplaceRenameRefused(int error) : fault_(error, {.nth = 1, .times = 0}) {}

 private:
  posix_test::CallFault<&LinuxCalls::renameat2> fault_;
#else
  explicit NoReplaceRenameRefused(int /*error*/) {}
#endif
};

// Where the file system cannot refuse to replace (EINVAL) or the call is missing
// (ENOSYS), the rename links the new name and unlinks the old one: an existing new
// name still makes it fail, and an old name that cannot be unlinked takes the new
// one back with it.
TEST(PosixRenameByLink, KeepsTheNoReplaceRule) {
  for (const int refusal : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(refusal);
    const posix_test::ScratchWorkingDirectory scratch;
    WriteFile(scratch / "CONSOLE", "log");
    WriteFile(scratch / "TAKEN", "other");
    NativeDos dos;
    const NoReplaceRenameRefused refused(refusal);
    EXPECT_EQ(dos.Rename("C:\\CONSOLE", "C:\\TAKEN").error, dos_error::kAccessDenied);
    {
      const posix_test::CallFault<&PosixCalls::unlinkat> stuck(
          EBUSY, {}, [](int, const char* name, int) { return std::string(name) == "CONSOLE"; });
      EXPECT_EQ(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.001").error, dos_error::kAccessDenied);
      EXPECT_EQ(stuck.failed(), 1);
      EXPECT_FALSE(std::filesystem::exists(scratch / "24-03-15.001"));
    }
    EXPECT_TRUE(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.001").ok());
    EXPECT_EQ(dos.Rename("C:\\CONSOLE", "C:\\24-03-15.002").error, dos_error::kFileNotFound);
    EXPECT_EQ(ReadFile(scratch / "TAKEN"), "other");
    EXPECT_EQ(ReadFile(scratch / "24-03-15.001"), "log");
    EXPECT_FALSE(std::filesystem::exists(scratch / "CONSOLE"));
  }
}

// No room for the new file when the cut makes it, this once: the first bytes come
// back short (61 to the caller) without a second try, and the old file stays whole.
TEST_F(PosixFilesTest, FullDiskOnceAtTheCutIsAShortFirstWrite) {
  WriteFile(scratch_ / "TAMBRIOL.INI", "old");
  const DosResult opened = Machine().Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  const posix_test::CallFault<&PosixCalls::openat> full(
      ENOSPC, {}, [](int, const char*, int flags, mode_t) { return (flags & O_EXCL) != 0; });
  stand_in_test::RewriteOnAFullDisk(Machine(), opened.value);
  EXPECT_EQ(full.picked(), 1);
  EXPECT_EQ(ReadFile(scratch_ / "TAMBRIOL.INI"), "old");
  EXPECT_EQ(posix_test::LeftoverCount(scratch_.path()), 0);
}

}  // namespace
}  // namespace tambriol::platform
