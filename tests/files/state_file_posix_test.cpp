// The state file on the real file system, through the POSIX stand-in. Its end of
// program is _exit, so every run is a child process of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "files/state_file.h"
#include "platform/native_dos.h"
#include "runtime/run_end.h"
#include "runtime/start_up.h"
#include "tests/platform/posix/call_faults.h"
#include "tests/support/simulated_dos/forwarding_dos.h"
#include "tests/support/simulated_dos/request.h"

namespace tambriol::files {
namespace {

namespace fs = std::filesystem;

constexpr char kStateFile[] = "TAMBRIOL.INI";
constexpr char kOld[] = "DATE=24-03-14\r\nNUM=003\r\n";
constexpr char kNew[] = "DATE=24-03-15\r\nNUM=004\r\n";

// The stand-in underneath, killed (SIGKILL) right before its nth open, create, read,
// write or close.
class KilledAtRequest final : public platform::ForwardingDos {
 public:
  KilledAtRequest(platform::DosServices& machine, int nth)
      : ForwardingDos(machine), kill_at_(nth) {}

 private:
  std::optional<platform::DosResult> Before(const platform::Request& request) override {
    switch (request.kind) {
      case platform::RequestKind::kOpen:
      case platform::RequestKind::kCreate:
      case platform::RequestKind::kRead:
      case platform::RequestKind::kWrite:
      case platform::RequestKind::kClose:
        if (++requests_ == kill_at_) ::raise(SIGKILL);
        break;
      default:
        break;
    }
    return std::nullopt;
  }

  int kill_at_;
  int requests_ = 0;
};

struct ChildRun {
  int status = 0;
  std::string output;  // what the run wrote to standard output

  [[nodiscard]] bool Exited() const { return WIFEXITED(status); }
  [[nodiscard]] bool Killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

class StateFilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tambriol-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Runs StartUp, `body` and EndRun in a child whose working directory is the test's,
  // with standard input from /dev/null (no key prompt ever waits) and standard output
  // into a pipe (a file size limit must not touch it). `before` runs first in the
  // child; `kill_at` is passed to KilledAtRequest (0: never).
  ChildRun RunChild(const std::function<void()>& body, const std::function<void()>& before = {},
                    int kill_at = 0) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_ends[0]);
      ::dup2(pipe_ends[1], STDOUT_FILENO);
      const int null_input = ::open("/dev/null", O_RDONLY);
      ::dup2(null_input, STDIN_FILENO);
      if (::chdir(directory_.c_str()) != 0) ::_exit(120);
      if (before) before();
      // Built after the chdir: the working directory is its drive C:.
      platform::NativeDos native;
      KilledAtRequest machine(native, kill_at);
      platform::InstallDos(machine);
      runtime::StartUp();
      body();
      runtime::EndRun();
    }
    ::close(pipe_ends[1]);
    ChildRun run;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0) {
      run.output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    ::waitpid(child, &run.status, 0);
    return run;
  }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(directory_ / name, std::ios::binary) << bytes;
  }
  [[nodiscard]] std::string Get(const std::string& name) const {
    std::ifstream in(directory_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every name in the directory but the state file's.
  [[nodiscard]] std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      if (entry.path().filename() != kStateFile) names.push_back(entry.path().filename());
    }
    return names;
  }

  fs::path directory_;
};

void WriteNew() { WriteStateFile(runtime::Text("24-03-15"), runtime::Text("004")); }

TEST_F(StateFilePosixTest, ALongerStateFileIsReplacedByExactly24Bytes) {
  Put(kStateFile, std::string(kOld) + "; written by hand, and much longer than the new file\r\n");
  const ChildRun run = RunChild(WriteNew);
  EXPECT_TRUE(run.Exited());
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(Get(kStateFile), kNew);
  EXPECT_TRUE(Others().empty());
}

TEST_F(StateFilePosixTest, AMissingStateFileIsCreated) {
  const ChildRun run = RunChild(WriteNew);
  EXPECT_TRUE(run.Exited());
  EXPECT_EQ(Get(kStateFile), kNew);
  EXPECT_TRUE(Others().empty());
}

TEST_F(StateFilePosixTest, WhatIsWrittenReadsBack) {
  Put(kStateFile, kOld);
  // The values read go into the file written, so the parent can see them.
  const ChildRun run = RunChild([] {
    const StoredState state = ReadStateFile();
    WriteStateFile(state.number, state.date);
  });
  EXPECT_TRUE(run.Exited());
  EXPECT_EQ(Get(kStateFile), "DATE=003\r\nNUM=24-03-14\r\n");
}

TEST_F(StateFilePosixTest, ADiskFullLeavesTheOldStateFileWhole) {
  Put(kStateFile, kOld);
  const ChildRun run = RunChild(WriteNew, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit few_bytes{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &few_bytes);
  });
  EXPECT_TRUE(run.Exited());
  EXPECT_NE(run.output.find("(ERR=61)"), std::string::npos) << run.output;
  EXPECT_EQ(Get(kStateFile), kOld);
  EXPECT_TRUE(Others().empty());
}

// No room for the new file when the cut makes it, this once: the run stops with 61
// at the first bytes and does not try again, and the old state file stays whole.
TEST_F(StateFilePosixTest, NoRoomForTheNewFileOnceIsADiskFull) {
  Put(kStateFile, kOld);
  const ChildRun run = RunChild([] {
    const platform::posix_test::CallFault<&platform::PosixCalls::openat> full(
        ENOSPC, {}, [](int, const char*, int flags, mode_t) { return (flags & O_EXCL) != 0; });
    WriteNew();
  });
  EXPECT_TRUE(run.Exited());
  EXPECT_NE(run.output.find("(ERR=61)"), std::string::npos) << run.output;
  EXPECT_EQ(Get(kStateFile), kOld);
  EXPECT_TRUE(Others().empty());
}

class StateFileKilledTest : public StateFilePosixTest, public ::testing::WithParamInterface<int> {};

// Killed before the nth file request of the writing (open, cut, write, close; 5 is
// after the close): the state file is old or new, never anything else, at most one
// new file is left, and the next run reads the state file and leaves no second one.
TEST_P(StateFileKilledTest, LeavesTheOldOrTheNewStateFile) {
  Put(kStateFile, kOld);
  const int kill_at = GetParam();
  const ChildRun killed = RunChild(
      [kill_at] {
        if (kill_at == 0) ::raise(SIGKILL);
        WriteNew();
        ::raise(SIGKILL);
      },
      {}, kill_at);
  ASSERT_TRUE(killed.Killed());
  const std::string after_kill = Get(kStateFile);
  EXPECT_TRUE(after_kill == kOld || after_kill == kNew) << after_kill;
  const std::size_t left_behind = Others().size();
  EXPECT_LE(left_behind, 1U);

  const ChildRun next = RunChild([] {
    const StoredState state = ReadStateFile();
    WriteStateFile(state.date, runtime::Text("005"));
  });
  EXPECT_TRUE(next.Exited());
  EXPECT_EQ(next.output, "");
  const std::string after_next = Get(kStateFile);
  EXPECT_TRUE(after_next == "DATE=24-03-14\r\nNUM=005\r\n" ||
              after_next == "DATE=24-03-15\r\nNUM=005\r\n")
      << after_next;
  EXPECT_LE(Others().size(), left_behind);
}

INSTANTIATE_TEST_SUITE_P(Moments, StateFileKilledTest, ::testing::Range(0, 6));

}  // namespace
}  // namespace tambriol::files
