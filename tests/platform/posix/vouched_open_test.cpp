// Opening a name of a directory that others may write to: only a regular file, and
// through a link only where its owner vouches for it. These cases need no second
// user (the links here are the test's own); the hostile-directory runs of the real
// binary as root cover links that another user planted.

#include "platform/posix/vouched_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/posix/calls.h"
#include "platform/posix/system.h"
#include "tests/platform/posix/call_faults.h"
#include "tests/platform/posix/test_support.h"

namespace tambriol::platform {
namespace {

namespace fs = std::filesystem;
using posix_test::ReadFile;
using posix_test::WriteFile;

class VouchedOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vouched-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "logs");
    fs::create_directories(root_ / "elsewhere");
    base_ = UniqueFd(::open((root_ / "logs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
  }
  void TearDown() override { fs::remove_all(root_); }

  int Open(const std::string& name, int access, VouchedFile& file) {
    return OpenVouched(base_.get(), name, access, file);
  }
  fs::path Logs(const std::string& name) const { return root_ / "logs" / name; }

  fs::path root_;
  UniqueFd base_;
};

TEST_F(VouchedOpenTest, ARegularFileOpensInTheBaseDirectory) {
  WriteFile(Logs("TAMBRIOL.INI"), "DATE=\r\n");
  VouchedFile file;
  ASSERT_EQ(Open("TAMBRIOL.INI", O_RDONLY, file), 0);
  EXPECT_TRUE(file.in_base());
  EXPECT_EQ(file.name, "TAMBRIOL.INI");
  EXPECT_TRUE(S_ISREG(file.status.st_mode));
}

TEST_F(VouchedOpenTest, AnythingButARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* description;
    void (*plant)(const fs::path&);
  };
  const Case cases[] = {
      {"a FIFO (no writer: an open that waited would hang)",
       [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"a directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"a link to a character device",
       [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a link to a FIFO (judged without opening it, which would hang)",
       [](const fs::path& at) {
         ASSERT_EQ(::mkfifo((at.string() + ".fifo").c_str(), 0666), 0);
         fs::create_symlink(at.filename().string() + ".fifo", at);
       }},
      {"a socket",
       [](const fs::path& at) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove_all(Logs("TAMBRIOL.INI"));
    fs::remove_all(Logs("TAMBRIOL.INI.fifo"));
    c.plant(Logs("TAMBRIOL.INI"));
    for (const int access : {O_RDONLY, O_WRONLY}) {
      VouchedFile file;
      EXPECT_EQ(Open("TAMBRIOL.INI", access, file), EACCES);
    }
  }
}

// The test's own links: the user who runs the program vouches for them.
TEST_F(VouchedOpenTest, OwnLinksAreFollowedToTheFileTheyName) {
  WriteFile(root_ / "elsewhere" / "state", "DATE=\r\n");
  fs::create_symlink(root_ / "elsewhere" / "state", Logs("hop"));
  fs::create_symlink("hop", Logs("TAMBRIOL.INI"));
  VouchedFile file;
  ASSERT_EQ(Open("TAMBRIOL.INI", O_WRONLY, file), 0);
  EXPECT_FALSE(file.in_base());
  EXPECT_EQ(file.name, "state");
  struct stat target {};
  ASSERT_EQ(::stat((root_ / "elsewhere" / "state").c_str(), &target), 0);
  EXPECT_EQ(file.status.st_ino, target.st_ino);
  EXPECT_EQ(::write(file.fd.get(), "x", 1), 1);
  EXPECT_EQ(ReadFile(root_ / "elsewhere" / "state"), "xATE=\r\n");
}

// A link and its target of one owner are vouched for, unless that owner is the
// overflow id: in a user namespace every owner it cannot name shows as that one.
TEST_F(VouchedOpenTest, TheOverflowIdVouchesForNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give links away";
  const uid_t overflow = posix_system::OverflowUser();
  struct Case {
    uid_t owner;  // of the link and its target
    int error;
  };
  for (const Case& c : {Case{4301, 0}, Case{overflow, EACCES}}) {
    SCOPED_TRACE(c.owner);
    const fs::path target = root_ / "elsewhere" / "state";
    WriteFile(target, "DATE=\r\n");
    fs::remove(Logs("TAMBRIOL.INI"));
    fs::create_symlink(target, Logs("TAMBRIOL.INI"));
    ASSERT_EQ(::lchown(Logs("TAMBRIOL.INI").c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    VouchedFile file;
    EXPECT_EQ(Open("TAMBRIOL.INI", O_RDONLY, file), c.error);
  }
}

TEST_F(VouchedOpenTest, ADanglingLinkIsRefusedAndNothingIsMadeAtItsTarget) {
  fs::create_symlink(root_ / "elsewhere" / "missing", Logs("TAMBRIOL.INI"));
  for (const int access : {O_RDONLY, O_WRONLY, O_WRONLY | O_CREAT | O_EXCL}) {
    VouchedFile file;
    EXPECT_NE(Open("TAMBRIOL.INI", access, file), 0);
  }
  VouchedFile file;
  EXPECT_EQ(Open("TAMBRIOL.INI", O_RDONLY, file), EACCES);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "missing"));
}

TEST_F(VouchedOpenTest, AMissingNameIsMissingAndIsMadeOnlyByItsOwnName) {
  VouchedFile missing;
  EXPECT_EQ(Open("TAMBRIOL.INI", O_RDONLY, missing), ENOENT);
  VouchedFile made;
  ASSERT_EQ(Open("TAMBRIOL.INI", O_WRONLY | O_CREAT | O_EXCL, made), 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Logs("TAMBRIOL.INI"))));
  // A link is never made through, even one that leads to a file.
  fs::remove(Logs("TAMBRIOL.INI"));
  WriteFile(root_ / "elsewhere" / "state", "old");
  fs::create_symlink(root_ / "elsewhere" / "state", Logs("TAMBRIOL.INI"));
  VouchedFile through;
  EXPECT_EQ(Open("TAMBRIOL.INI", O_WRONLY | O_CREAT | O_EXCL, through), EEXIST);
  EXPECT_EQ(ReadFile(root_ / "elsewhere" / "state"), "old");
}

// Whatever a link's target lacks, the link leads nowhere: refused as a dangling one,
// not reported as a missing file or directory (53, 76) or a loop.
TEST_F(VouchedOpenTest, ALinkThatLeadsNowhereIsRefusedAsADanglingLinkIs) {
  WriteFile(root_ / "elsewhere" / "file", "x");
  struct Case {
    const char* description;
    std::string target;
  };
  const Case cases[] = {
      {"its file is missing", (root_ / "elsewhere" / "missing").string()},
      {"its directory is missing", (root_ / "missing" / "state").string()},
      {"its relative directory is missing", "missing/state"},
      {"a file stands for its directory", (root_ / "elsewhere" / "file" / "state").string()},
      {"it names itself", "TAMBRIOL.INI"},
      {"it ends in a loop of two", "hop"},
  };
  fs::create_symlink("loop", Logs("hop"));
  fs::create_symlink("hop", Logs("loop"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    fs::remove(Logs("TAMBRIOL.INI"));
    fs::create_symlink(c.target, Logs("TAMBRIOL.INI"));
    for (const int access : {O_RDONLY, O_WRONLY}) {
      VouchedFile file;
      EXPECT_EQ(Open("TAMBRIOL.INI", access, file), EACCES);
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// A link on the way to a name, not the name itself, answers as a directory would.
TEST_F(VouchedOpenTest, ADirectoryOfThePathThroughALinkThatLeadsNowhereIsMissing) {
  fs::create_symlink("missing", Logs("gone"));
  fs::create_symlink("b", Logs("a"));
  fs::create_symlink("a", Logs("b"));
  VouchedFile file;
  EXPECT_EQ(Open("gone/TAMBRIOL.INI", O_RDONLY, file), ENOENT);
  EXPECT_EQ(Open("a/TAMBRIOL.INI", O_RDONLY, file), ELOOP);
}

// FreeBSD's O_NOFOLLOW fails on a link with EMLINK, not ELOOP: a link all the same.
TEST_F(VouchedOpenTest, ALinkRefusedWithEmlinkIsWalked) {
  WriteFile(root_ / "elsewhere" / "state", "DATE=\r\n");
  fs::create_symlink(root_ / "elsewhere" / "state", Logs("TAMBRIOL.INI"));
  const posix_test::CallFault<&PosixCalls::openat> emlink(
      EMLINK, {},
      [](int, const char* name, int, mode_t) { return std::string(name) == "TAMBRIOL.INI"; });
  VouchedFile file;
  ASSERT_EQ(Open("TAMBRIOL.INI", O_RDONLY, file), 0);
  EXPECT_EQ(emlink.failed(), 1);
  EXPECT_EQ(file.name, "state");
}

// What another user can swap in while a walk is under way. A system that holds each
// name judged by a handle (Linux) goes on with what it judged; the portable host
// judges by name, finds the swap when it looks again or opens, and refuses. Either
// way the file swapped in is never opened.
#ifdef TAMBRIOL_POSIX_SYSTEM_LINUX
constexpr bool kJudgesByHandle = true;
#else
constexpr bool kJudgesByHandle = false;
#endif

class VouchedOpenRaceTest : public VouchedOpenTest {
 protected:
  void SetUp() override {
    VouchedOpenTest::SetUp();
    WriteFile(root_ / "elsewhere" / "state", "state");
    WriteFile(root_ / "elsewhere" / "decoy", "decoy");
    ASSERT_EQ(::stat((root_ / "elsewhere" / "decoy").c_str(), &decoy_), 0);
  }
  // Puts a new link at `at` in one step, as someone who means harm would.
  static void SwapInLink(const fs::path& target, const fs::path& at) {
    const fs::path staged = at.string() + ".staged";
    fs::create_symlink(target, staged);
    fs::rename(staged, at);
  }
  // Opens for writing; the file opened, if any, is never the decoy.
  int OpenAndCheck(VouchedFile& file) {
    const int error = Open("TAMBRIOL.INI", O_WRONLY, file);
    if (error == 0) {
      EXPECT_FALSE(file.status.st_dev == decoy_.st_dev && file.status.st_ino == decoy_.st_ino);
    }
    return error;
  }

  struct stat decoy_ {};
};

TEST_F(VouchedOpenRaceTest, ALinkSwappedBetweenItsJudgingAndItsReading) {
  fs::create_symlink(root_ / "elsewhere" / "state", Logs("TAMBRIOL.INI"));
  bool swapped = false;
  const posix_test::CallHook<&PosixCalls::readlinkat> swap([&](int directory, const char* name,
                                                               char* target, std::size_t size) {
    if (!swapped) SwapInLink(root_ / "elsewhere" / "decoy", Logs("TAMBRIOL.INI"));
    swapped = true;
    return call_table_test::Override<&PosixCalls::readlinkat>::Real(directory, name, target, size);
  });
  VouchedFile file;
  const int error = OpenAndCheck(file);
  ASSERT_TRUE(swapped);
  if (kJudgesByHandle) {
    ASSERT_EQ(error, 0);
    EXPECT_EQ(file.name, "state");
  } else {
    EXPECT_EQ(error, EACCES);
  }
}

TEST_F(VouchedOpenRaceTest, AFileSwappedBetweenItsJudgingAndItsOpening) {
  fs::create_symlink(root_ / "elsewhere" / "state", Logs("TAMBRIOL.INI"));
  int swaps = 0;
  const posix_test::CallHook<&PosixCalls::openat> swap(
      [&](int directory, const char* name, int flags, mode_t mode) {
        if (std::string(name) == "state" && (flags & O_ACCMODE) == O_WRONLY && swaps++ == 0) {
          fs::rename(root_ / "elsewhere" / "decoy", root_ / "elsewhere" / "state");
        }
        return call_table_test::Override<&PosixCalls::openat>::Real(directory, name, flags, mode);
      });
  VouchedFile file;
  EXPECT_EQ(OpenAndCheck(file), EACCES);
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(ReadFile(root_ / "elsewhere" / "state"), "decoy");
}

TEST_F(VouchedOpenRaceTest, ADirectorySwappedForALinkOnTheWay) {
  fs::create_directory(Logs("real"));
  WriteFile(Logs("real") / "state", "state");
  fs::create_directory(root_ / "decoys");
  fs::rename(root_ / "elsewhere" / "decoy", root_ / "decoys" / "state");
  fs::create_symlink("real/state", Logs("TAMBRIOL.INI"));
  // Where a directory on the way is opened by its name (only after it was judged),
  // it has just become a link to another.
  int swaps = 0;
  const posix_test::CallHook<&PosixCalls::openat> swap(
      [&](int directory, const char* name, int flags, mode_t mode) {
        if (std::string(name) == "real" && (flags & O_DIRECTORY) != 0 && swaps++ == 0) {
          fs::rename(Logs("real"), Logs("real.moved"));
          fs::create_directory_symlink(root_ / "decoys", Logs("real"));
        }
        return call_table_test::Override<&PosixCalls::openat>::Real(directory, name, flags, mode);
      });
  VouchedFile file;
  const int error = OpenAndCheck(file);
  if (kJudgesByHandle) {
    EXPECT_EQ(swaps, 0) << "a directory judged by a handle is never opened by name";
    ASSERT_EQ(error, 0);
    EXPECT_EQ(ReadFile(Logs("real") / "state"), "state");
  } else {
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(error, EACCES);
  }
  EXPECT_EQ(ReadFile(root_ / "decoys" / "state"), "decoy");
}

}  // namespace
}  // namespace tambriol::platform
