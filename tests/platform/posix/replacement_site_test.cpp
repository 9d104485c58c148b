// A file opened for writing is replaced as a whole: its old contents stay until the
// new ones are complete and on the disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "platform/posix/calls.h"
#include "platform/posix/unique_fd.h"
#include "platform/replacement.h"
#include "tests/platform/posix/test_support.h"
#include "tests/platform/stand_in_test_support.h"

namespace tambriol::platform {
namespace {

using posix_test::LeftoverCount;
using posix_test::ReadFile;
using posix_test::WriteFile;
using stand_in_test::Bytes;
using stand_in_test::Rewrite;

const std::string kOld = "DATE=24-03-14\r\nNUM=  9\r\nsome longer old tail\r\n";
const std::string kNew = "DATE=24-03-15\r\nNUM=  1\r\n";

class PosixReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(path_, kOld); }

  posix_test::ScratchWorkingDirectory scratch_;
  const std::string path_ = scratch_ / "TAMBRIOL.INI";
};

TEST_F(PosixReplacementTest, CloseWithoutAnyWriteLeavesTheFileAsItWas) {
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  NativeDos dos;
  const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(dos.Close(opened.value).ok());
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadFile(path_), kOld);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// Every bit but set-user-id, which a file of the program's never needs and a planted
// link to a program would hand on.
TEST_F(PosixReplacementTest, KeepsModeAndOwner) {
  struct Case {
    mode_t old_mode;
    mode_t mode;
  };
  for (const auto [old_mode, mode] :
       {Case{0600, 0600}, Case{0640, 0640}, Case{0604, 0604}, Case{0220, 0220}, Case{02664, 02664},
        Case{04755, 0755}, Case{06755, 02755}, Case{01644, 01644}}) {
    SCOPED_TRACE(old_mode);
    const bool root = ::geteuid() == 0;  // only root may give a file away
    if (root) {
      ASSERT_EQ(::chown(path_.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(::chmod(path_.c_str(), old_mode), 0);
    NativeDos dos;
    Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(status.st_uid, 1234U);
      EXPECT_EQ(status.st_gid, 5678U);
    }
  }
}

// Puts a table of calls back as it was, whatever a test changed in it.
template <typename Table>
class SavedCalls {
 public:
  explicit SavedCalls(Table& table) : table_(table), saved_(table) {}
  ~SavedCalls() { table_ = saved_; }
  SavedCalls(const SavedCalls&) = delete;
  SavedCalls& operator=(const SavedCalls&) = delete;

 private:
  Table& table_;
  Table saved_;
};

class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t saved_;
};

int fchmod_calls = 0;
int fchown_calls = 0;

// The new file is made with the old mode and read back: only what came out wrong
// costs a call to mend.
TEST_F(PosixReplacementTest, OnlyWhatTheNewFileGotWrongIsMended) {
  struct Case {
    mode_t umask;
    mode_t mode;
    int fchmods;
  };
  const Case cases[] = {
      {022, 0644, 0},  {022, 0600, 0}, {0222, 0600, 1},  // made 0400
      {0277, 0640, 1},                                   // made 0400
      {022, 0664, 1},   // no group write until the group is known to be right
      {022, 02644, 1},  // nor a set-id bit
  };
  const SavedCalls saved(posix_calls);
  posix_calls.fchmod = [](int fd, mode_t mode) {
    ++fchmod_calls;
    return ::fchmod(fd, mode);
  };
  posix_calls.fchown = [](int fd, uid_t owner, gid_t group) {
    ++fchown_calls;
    return ::fchown(fd, owner, group);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", mode " << c.mode);
    ASSERT_EQ(::chmod(path_.c_str(), c.mode), 0);
    fchmod_calls = 0;
    fchown_calls = 0;
    {
      const Umask mask(c.umask);
      NativeDos dos;
      Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(ReadFile(path_), kNew);
    EXPECT_EQ(fchmod_calls, c.fchmods);
    EXPECT_EQ(fchown_calls, 0) << "the test's own file, made by the test's own user";
  }
}

// Root in a user namespace cannot give the new file an owner that the namespace has
// no id for (fchown fails with EINVAL): a denial, as for any owner it may not give.
TEST_F(PosixReplacementTest, AnOwnerTheNamespaceCannotNameIsADenial) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  ASSERT_EQ(::chown(path_.c_str(), 1234, 5678), 0);
  const SavedCalls saved(posix_calls);
  posix_calls.fchown = [](int, uid_t, gid_t) {
    errno = EINVAL;
    return -1;
  };
  NativeDos dos;
  const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  const DosResult cut = dos.Write(opened.value, {});
  EXPECT_FALSE(cut.ok());
  EXPECT_EQ(cut.error, dos_error::kAccessDenied);
  EXPECT_EQ(dos.GetExtendedError(), dos_error::kAccessDenied);
  dos.Close(opened.value);
  EXPECT_EQ(ReadFile(path_), kOld);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

#ifdef TAMBRIOL_POSIX_SYSTEM_LINUX  // extended attributes: Linux's own calls
// The old file's extended attributes as the fake calls below report them.
const std::map<std::string, std::string, std::less<>> kReported = {
    {"user.origin", "set up by A"},
    {"security.label", "confined"},
    {"trusted.mark", "t"},
    {"system.data", "a file system's own"},
};
std::map<std::string, std::string, std::less<>> set_on_new_file;
std::string refused_prefix;
int refusal = 0;

// Names and values of the table above; each set succeeds unless its name begins
// with `refused_prefix`, which fails with `refusal`.
void FakeExtendedAttributes() {
  linux_own_calls.flistxattr = [](int, char* names, std::size_t size) -> long {
    std::string listed;
    for (const auto& entry : kReported) listed.append(entry.first).push_back('\0');
    if (size < listed.size()) {
      errno = ERANGE;
      return size == 0 ? static_cast<long>(listed.size()) : -1;
    }
    listed.copy(names, listed.size());
    return static_cast<long>(listed.size());
  };
  linux_own_calls.fgetxattr = [](int, const char* name, void* value, std::size_t size) -> long {
    const std::string& bytes = kReported.find(std::string_view(name))->second;
    if (size < bytes.size()) {
      errno = ERANGE;
      return -1;
    }
    bytes.copy(static_cast<char*>(value), bytes.size());
    return static_cast<long>(bytes.size());
  };
  linux_own_calls.fsetxattr = [](int, const char* name, const void* value, std::size_t size,
                                 int) -> long {
    if (!refused_prefix.empty() && std::string_view(name).starts_with(refused_prefix)) {
      errno = refusal;
      return -1;
    }
    set_on_new_file[name] = std::string(static_cast<const char*>(value), size);
    return 0;
  };
}

// The user's own attributes always; the security module's and the privileged ones
// where the runner may set them; never a file system's own.
TEST_F(PosixReplacementTest, ExtendedAttributesAreCopiedWherePermitted) {
  struct Case {
    const char* refused_prefix;
    int refusal;
    bool replaced;
  };
  const Case cases[] = {
      {"", 0, true},
      {"security.", EPERM, true},
      {"security.", EACCES, true},
      {"trusted.", EPERM, true},
      {"trusted.", ENOTSUP, true},
      // No room left for the user's attribute: the disk is full, the old file stays.
      {"user.", ENOSPC, false},
  };
  const SavedCalls saved(linux_own_calls);
  FakeExtendedAttributes();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refused_prefix << " " << std::strerror(c.refusal));
    WriteFile(path_, kOld);
    refused_prefix = c.refused_prefix;
    refusal = c.refusal;
    set_on_new_file.clear();
    NativeDos dos;
    const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(dos.Write(opened.value, {}).ok());
    const DosResult written = dos.Write(opened.value, Bytes(kNew));
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(dos.Close(opened.value).ok());
    EXPECT_EQ(ReadFile(path_), c.replaced ? kNew : kOld);
    EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
    if (!c.replaced) {
      EXPECT_LT(written.value, kNew.size());
      continue;
    }
    std::map<std::string, std::string, std::less<>> expected;
    for (const auto& [name, value] : kReported) {
      if (name.starts_with("system.")) continue;
      if (!refused_prefix.empty() && name.starts_with(refused_prefix)) continue;
      expected[name] = value;
    }
    EXPECT_EQ(set_on_new_file, expected);
  }
}

// Attributes on a real file, more names than the first listing holds.
TEST_F(PosixReplacementTest, ManyUserAttributesAreAllCopied) {
  std::map<std::string, std::string> attributes;
  for (int i = 0; i < 40; ++i) {
    attributes["user.attribute-with-a-long-name-number-" + std::to_string(i)] =
        std::string(static_cast<std::size_t>(i % 8) + 1, 'v');
  }
  for (const auto& [name, value] : attributes) {
    if (::setxattr(path_.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
      GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    }
  }
  NativeDos dos;
  Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
  EXPECT_EQ(ReadFile(path_), kNew);
  for (const auto& [name, value] : attributes) {
    std::string got(value.size() + 1, '\0');
    const ssize_t size = ::getxattr(path_.c_str(), name.c_str(), got.data(), got.size());
    ASSERT_GE(size, 0) << name;
    got.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(got, value) << name;
  }
}
#endif

// A state file that is a link stays a link; the file at the end of the links gets
// the new bytes, and the new file is made beside it, not beside the link.
TEST_F(PosixReplacementTest, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  std::filesystem::create_directories(scratch_ / "real/deeper");
  const std::string target = scratch_ / "real/deeper/state";
  struct Case {
    const char* description;
    std::string first_link;  // what TAMBRIOL.INI points to
  };
  const Case cases[] = {
      {"relative link", "real/deeper/state"},
      {"absolute link", target},
      {"chain of links", "real/hop"},
  };
  std::filesystem::create_symlink("deeper/state", scratch_ / "real/hop");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    std::filesystem::remove(path_);
    WriteFile(target, kOld);
    std::filesystem::create_symlink(c.first_link, path_);
    NativeDos dos;
    Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(std::filesystem::read_symlink(path_).string(), c.first_link);
    EXPECT_EQ(ReadFile(target), kNew);
    EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
    EXPECT_EQ(LeftoverCount(scratch_ / "real/deeper"), 0);
  }
}

TEST_F(PosixReplacementTest, NewFileIsMadeBesideTheLinkTarget) {
  std::filesystem::create_directory(scratch_ / "real");
  std::filesystem::remove(path_);
  WriteFile(scratch_ / "real/state", kOld);
  std::filesystem::create_symlink("real/state", path_);
  NativeDos dos;
  const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(dos.Write(opened.value, Bytes(kNew)).value, kNew.size());
  EXPECT_EQ(LeftoverCount(scratch_ / "real"), 1);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
  EXPECT_TRUE(dos.Close(opened.value).ok());
}

// Restores the file size limit that a test lowered.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// A disk that fills up during the write: a short count, and the old file whole.
TEST_F(PosixReplacementTest, ShortWriteLeavesTheOldFileAndNoNewOne) {
  NativeDos dos;  // takes SIGXFSZ, so the limit comes back as an error
  const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
  ASSERT_TRUE(opened.ok());
  DosResult written;
  {
    const FileSizeLimit limit(10);
    ASSERT_TRUE(dos.Write(opened.value, {}).ok());
    written = dos.Write(opened.value, Bytes(kNew));
  }
  ASSERT_TRUE(written.ok());
  EXPECT_LT(written.value, kNew.size());
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
  EXPECT_TRUE(dos.Close(opened.value).ok());
  EXPECT_EQ(ReadFile(path_), kOld);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

TEST_F(PosixReplacementTest, MachineGoneWithAHandleOpenLeavesTheOldFile) {
  {
    NativeDos dos;
    const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(dos.Write(opened.value, Bytes(kNew)).value, kNew.size());
  }
  EXPECT_EQ(ReadFile(path_), kOld);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// A process that dies between its write and its close leaves the old contents and
// one new file that nothing reads; the next run, holding the directory's lock,
// replaces the file all the same and clears the leftover away.
TEST_F(PosixReplacementTest, CrashBeforeTheCloseLeavesTheOldContents) {
  const int status = posix_test::RunInChild([] {
    NativeDos dos;
    const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
    if (!opened.ok() || !dos.Write(opened.value, {}).ok()) return 1;
    if (dos.Write(opened.value, Bytes(kNew)).value != kNew.size()) return 2;
    ::_exit(0);  // no destructor, no close: as if killed
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(path_), kOld);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 1);

  NativeDos dos;
  Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
  EXPECT_EQ(ReadFile(path_), kNew);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// A leftover goes only where it is surely a dead run's own: of the program's pattern,
// beside the state file's own name, this user's, and held by no live run.
TEST_F(PosixReplacementTest, ClearsOnlyLeftoversOfItsOwnThatNoLiveRunHolds) {
  struct Case {
    const char* description;
    bool held;         // a live run holds it
    bool others;       // another user's
    bool beside_link;  // beside a file of this directory that the state file links to
    bool removed;
  };
  const Case cases[] = {
      {"a dead run's", false, false, false, true},
      {"held by a live run", true, false, false, false},
      {"another user's", false, true, false, false},
      {"beside the target of the state file's link", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.others && ::geteuid() != 0) continue;  // only root may give a file away
#ifndef F_OFD_SETLK
    // A lock of this process's own is seen by no look of its own: the held case needs
    // a lock of the open file itself, which only some systems have.
    if (c.held) continue;
#endif
    std::filesystem::remove(path_);
    std::string state = path_;
    if (c.beside_link) {
      state = scratch_ / "notes";
      std::filesystem::create_symlink("notes", path_);
    }
    WriteFile(state, kOld);
    const std::string leftover = state + NewFileSuffix(0x0123456789abcdefULL);
    WriteFile(leftover, kNew);
    if (c.others) {
      ASSERT_EQ(::chown(leftover.c_str(), 4242, 4242), 0);
    }
    // A reader's locks, of either kind, hold nothing; only a write lock does.
    const UniqueFd holder(::open(leftover.c_str(), (c.held ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_SH | LOCK_NB), 0);
    struct flock lock {};
    lock.l_type = c.held ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    ASSERT_EQ(::fcntl(holder.get(), F_OFD_SETLK, &lock), 0);
#else
    ASSERT_EQ(::fcntl(holder.get(), F_SETLK, &lock), 0);
#endif
    {
      NativeDos dos;
      Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
    }
    EXPECT_EQ(ReadFile(state), kNew);
    EXPECT_EQ(std::filesystem::exists(leftover), !c.removed);
    std::filesystem::remove(leftover);
    std::filesystem::remove(state);
  }
}

// One listing of one bounded size a run, however many names the directory holds; what
// it reaches goes, so that each run reaches further, until none is left.
TEST_F(PosixReplacementTest, ClearsNoMoreLeftoversThanOneListingHoldsButAllInTime) {
  constexpr int kPlanted = 500;
  for (int n = 0; n < kPlanted; ++n) WriteFile(path_ + NewFileSuffix(n), kNew);
  int left = kPlanted;
  for (int run = 1; left > 0 && run <= kPlanted; ++run) {
    NativeDos dos;
    Rewrite(dos, "C:\\TAMBRIOL.INI", kNew);
    const int now = LeftoverCount(scratch_.path());
    ASSERT_LT(now, left) << "run " << run << " cleared none";
    if (run == 1) {
      EXPECT_GT(now, 0) << "one listing reached them all";
    }
    left = now;
  }
  EXPECT_EQ(left, 0);
}

// --- Device errors: the critical-error route ------------------------------------

// Stands for the program's routine, which never returns into the request.
struct TookOver {};

struct CriticalFindings {
  bool entered = false;
  std::uint8_t code = 0xFF;
  bool disk = false;
  int leftovers_at_entry = -1;  // new files still there when the routine is entered
  std::uint16_t extended_at_entry = 0;
  bool released_after = false;  // the close that follows only lets go of the handle
  DosResult result;             // of the request, when no critical error came
};

class RecordingRoutine final : public InterruptRoutine {
 public:
  RecordingRoutine(NativeDos& dos, CriticalFindings& findings, std::string directory)
      : dos_(dos), findings_(findings), directory_(std::move(directory)) {}
  InterruptAnswer Enter(const CriticalError* critical) override {
    findings_.entered = true;
    findings_.code = critical->code;
    findings_.disk = critical->disk;
    findings_.leftovers_at_entry = LeftoverCount(directory_);
    findings_.extended_at_entry = dos_.GetExtendedError();
    throw TookOver{};
  }

 private:
  NativeDos& dos_;
  CriticalFindings& findings_;
  std::string directory_;
};

enum class Stage : std::uint8_t { kOpen, kCut, kWrite, kClose };

struct CriticalCase {
  const char* description;
  posix_test::SyscallFault fault;
  Stage fails_at;
  bool critical;
  std::uint8_t code;  // when critical
  bool with_cut = true;
  // The fault strikes only the new file's descriptor (the first argument): other
  // descriptors, the sanitizers' own among them, go on working. It is the first of
  // the new file's two: the second only holds its lock.
  bool on_new_file = false;
};

// Runs open, cut, write and close in a child whose system call `fault` fails from
// the stage `fails_at` on, with a recording routine in vector 24h.
CriticalFindings RunWithFault(const std::string& directory, const CriticalCase& c) {
  posix_test::SharedWithChild<CriticalFindings> findings;
  const int status = posix_test::RunInChild([&] {
    NativeDos dos;
    RecordingRoutine routine(dos, *findings, directory);
    dos.SetVector(vector::kCriticalError, &routine);
    auto inject = [&](Stage stage) {
      if (stage != c.fails_at) return;
      posix_test::SyscallFault fault = c.fault;
      if (c.on_new_file) {
        const int fd = posix_test::NewestDescriptorOf(
            [](const std::string& path) { return path.find(".tmp-") != std::string::npos; }, true);
        if (fd < 0) ::_exit(98);
        fault.when = posix_test::SyscallFault::When::kArgumentEquals;
        fault.argument = 0;
        fault.bits_or_value = static_cast<std::uint32_t>(fd);
      }
      if (!posix_test::InjectSyscallFault(fault)) ::_exit(99);
    };
    Handle handle = 0;
    try {
      inject(Stage::kOpen);
      const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
      findings->result = opened;
      if (!opened.ok()) return 0;
      handle = opened.value;
      if (c.with_cut) {
        inject(Stage::kCut);
        findings->result = dos.Write(handle, {});
        if (!findings->result.ok()) return 0;
      }
      inject(Stage::kWrite);
      findings->result = dos.Write(handle, Bytes(kNew));
      if (!findings->result.ok() || findings->result.value != kNew.size()) {
        findings->released_after =
            dos.Close(handle).ok() && dos.Close(handle).error == dos_error::kInvalidHandle;
        return 0;
      }
      inject(Stage::kClose);
      findings->result = dos.Close(handle);
    } catch (const TookOver&) {
      // What the file layer does next: let go of the handle, whatever the answer.
      if (handle != 0) {
        const DosResult closed = dos.Close(handle);
        findings->released_after = (closed.ok() || closed.error == dos_error::kInvalidHandle) &&
                                   dos.Close(handle).error == dos_error::kInvalidHandle;
      } else {
        findings->released_after = true;
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  return *findings;
}

TEST_F(PosixReplacementTest, DeviceErrorsGoToTheCriticalRoutineAndKeepTheOldFile) {
  if (!posix_test::SyscallFaultsAvailable()) GTEST_SKIP() << "no system call faults here";
  using When = posix_test::SyscallFault::When;
  const CriticalCase cases[] = {
      {"write fault while writing",
       {SYS_write, EIO},
       Stage::kWrite,
       true,
       critical_code::kWriteFault,
       true,
       true},
      {"write fault while flushing to the disk",
       {SYS_fsync, EIO},
       Stage::kWrite,
       true,
       critical_code::kWriteFault,
       true,
       true},
      {"write-protected when the new file is made",
       {SYS_openat, EROFS, When::kArgumentHasBits, 2, O_EXCL},
       Stage::kCut,
       true,
       critical_code::kWriteProtected},
      {"write-protected at opening",
       {SYS_openat, EROFS, When::kArgumentHasBits, 2, O_WRONLY},
       Stage::kOpen,
       true,
       critical_code::kWriteProtected},
      {"drive not ready at opening",
       {SYS_openat, ENODEV, When::kArgumentHasBits, 2, O_WRONLY},
       Stage::kOpen,
       true,
       critical_code::kNotReady},
      {"full disk: data cannot be flushed",
       {SYS_fsync, ENOSPC},
       Stage::kWrite,
       false,
       0,
       true,
       true},
      {"full disk while writing", {SYS_write, ENOSPC}, Stage::kWrite, false, 0, true, true},
      {"full disk: no room for the new file",
       {SYS_openat, ENOSPC, When::kArgumentHasBits, 2, O_EXCL},
       Stage::kWrite,
       false,
       0,
       false},
  };
  for (const CriticalCase& c : cases) {
    SCOPED_TRACE(c.description);
    WriteFile(path_, kOld);
    const CriticalFindings found = RunWithFault(scratch_.path(), c);
    EXPECT_EQ(found.entered, c.critical);
    if (c.critical) {
      EXPECT_EQ(found.code, c.code);
      EXPECT_TRUE(found.disk);
      EXPECT_EQ(found.extended_at_entry, c.code + 0x13);
      EXPECT_EQ(found.leftovers_at_entry, 0) << "the new file must go before the routine runs";
    } else {
      // A full disk is a short write, which the caller reads as such.
      EXPECT_TRUE(found.result.ok());
      EXPECT_LT(found.result.value, kNew.size());
    }
    EXPECT_TRUE(found.released_after);
    EXPECT_EQ(ReadFile(path_), kOld);
    EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
  }
}

// No room for the new file: the first bytes come back as a short write, which the
// caller reads as a full disk, and the old file stays.
TEST_F(PosixReplacementTest, FullDiskWhenTheNewFileIsMadeIsAShortWrite) {
  if (!posix_test::SyscallFaultsAvailable()) GTEST_SKIP() << "no system call faults here";
  using When = posix_test::SyscallFault::When;
  const CriticalFindings found = RunWithFault(
      scratch_.path(),
      {"", {SYS_openat, ENOSPC, When::kArgumentHasBits, 2, O_EXCL}, Stage::kCut, false, 0});
  EXPECT_FALSE(found.entered);
  EXPECT_TRUE(found.result.ok());
  EXPECT_EQ(found.result.value, 0);
  EXPECT_EQ(ReadFile(path_), kOld);
  EXPECT_EQ(LeftoverCount(scratch_.path()), 0);
}

// The rename is done, but the directory cannot be flushed: the new contents are in
// place, and the failure is reported as a write fault.
TEST_F(PosixReplacementTest, FailedDirectoryFlushAfterTheRenameIsAWriteFault) {
  if (!posix_test::SyscallFaultsAvailable()) GTEST_SKIP() << "no system call faults here";
  posix_test::SharedWithChild<CriticalFindings> findings;
  const int status = posix_test::RunInChild([&] {
    NativeDos dos;
    RecordingRoutine routine(dos, *findings, scratch_.path());
    dos.SetVector(vector::kCriticalError, &routine);
    const DosResult opened = dos.Open("C:\\TAMBRIOL.INI", Access::kWriteOnly);
    if (!opened.ok()) return 1;
    if (dos.Write(opened.value, Bytes(kNew)).value != kNew.size()) return 2;
    // The directory's descriptor is the newest one that names the scratch directory.
    const int directory_fd = posix_test::NewestDescriptorOf(
        [&](const std::string& path) { return path == scratch_.path(); });
    if (directory_fd < 0) return 3;
    if (!posix_test::InjectSyscallFault({SYS_fsync, EIO,
                                         posix_test::SyscallFault::When::kArgumentEquals, 0,
                                         static_cast<std::uint32_t>(directory_fd)})) {
      return 99;
    }
    try {
      findings->result = dos.Close(opened.value);
    } catch (const TookOver&) {
      findings->released_after = dos.Close(opened.value).error == dos_error::kInvalidHandle;
    }
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(findings->entered);
  EXPECT_EQ(findings->code, critical_code::kWriteFault);
  EXPECT_EQ(findings->leftovers_at_entry, 0);
  EXPECT_TRUE(findings->released_after);
  EXPECT_EQ(ReadFile(path_), kNew);
}

}  // namespace
}  // namespace tambriol::platform
