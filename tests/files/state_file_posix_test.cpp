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
#include <sstream>
#include <string>
#include <vector>

#include "files/state_file.h"
#include "platform/native_dos.h"
#include "runtime/run_end.h"
#include "runtime/start_up.h"

namespace tambriol::files {
namespace {

namespace fs = std::filesystem;
using platform::DosServices;

constexpr char kStateFile[] = "TAMBRIOL.INI";
constexpr char kOld[] = "DATE=24-03-14\r\nNUM=003\r\n";
constexpr char kNew[] = "DATE=24-03-15\r\nNUM=004\r\n";

// The POSIX machine, killed (SIGKILL) right before its nth file request.
class KilledAtRequest final : public DosServices {
 public:
  explicit KilledAtRequest(int nth) : kill_at_(nth) {}

  platform::DosResult Open(const std::string& path, platform::Access access) override {
    Count();
    return inner_.Open(path, access);
  }
  platform::DosResult Create(const std::string& path) override {
    Count();
    return inner_.Create(path);
  }
  platform::DosResult Read(platform::Handle handle, std::span<std::uint8_t> buffer) override {
    Count();
    return inner_.Read(handle, buffer);
  }
  platform::DosResult Write(platform::Handle handle, std::span<const std::uint8_t> bytes) override {
    Count();
    return inner_.Write(handle, bytes);
  }
  platform::DosResult Close(platform::Handle handle) override {
    Count();
    return inner_.Close(handle);
  }

  platform::DosVersion GetVersion() override { return inner_.GetVersion(); }
  std::uint8_t GetCurrentDrive() override { return inner_.GetCurrentDrive(); }
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override {
    return inner_.GetCurrentDirectory(drive, directory);
  }
  std::uint16_t GetExtendedError() override { return inner_.GetExtendedError(); }
  platform::DosResult Rename(const std::string& old_path, const std::string& new_path) override {
    return inner_.Rename(old_path, new_path);
  }
  platform::DosDate GetDate() override { return inner_.GetDate(); }
  void ConsoleOutput(std::uint8_t byte) override { inner_.ConsoleOutput(byte); }
  std::uint8_t FlushKeyboardAndWaitKey() override { return inner_.FlushKeyboardAndWaitKey(); }
  bool GetBreakChecking() override { return inner_.GetBreakChecking(); }
  void SetBreakChecking(bool on) override { inner_.SetBreakChecking(on); }
  void DiskReset() override { inner_.DiskReset(); }
  platform::InterruptRoutine* GetVector(std::uint8_t number) override {
    return inner_.GetVector(number);
  }
  void SetVector(std::uint8_t number, platform::InterruptRoutine* routine) override {
    inner_.SetVector(number, routine);
  }
  platform::DeviceInfo GetDeviceInfo(platform::Handle handle) override {
    return inner_.GetDeviceInfo(handle);
  }
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override { inner_.EndProgram(exit_code); }
  [[noreturn]] void EndProgramDos1() override { inner_.EndProgramDos1(); }
  void Pause() override { inner_.Pause(); }
  bool GetCursorShown() override { return inner_.GetCursorShown(); }
  void SetCursorShown(bool shown) override { inner_.SetCursorShown(shown); }
  std::uint16_t GetLoadSegment() override { return inner_.GetLoadSegment(); }
  bool HasDataSpace() override { return inner_.HasDataSpace(); }
  bool AllocateChannelBlock() override { return inner_.AllocateChannelBlock(); }
  void FreeChannelBlock() override { inner_.FreeChannelBlock(); }
  std::size_t GetTextSpaceSize() override { return inner_.GetTextSpaceSize(); }

 private:
  void Count() {
    if (++requests_ == kill_at_) ::raise(SIGKILL);
  }

  platform::NativeDos inner_;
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
      KilledAtRequest machine(kill_at);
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
