// The real binary at a terminal: after a failure it shows the report and the key
// prompt, discards the keys typed so far, waits, and ends after one more key.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/binary_run.h"
#include "tests/support/simulated_run.h"

namespace tambriol::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The program, started on the slave side of a pseudo-terminal; killed if a test
// leaves it running.
class TerminalRun {
 public:
  explicit TerminalRun(const std::filesystem::path& directory) {
    const BinaryCommand command;
    const std::string where = directory.string();
    // Raw, so that the terminal passes the program's bytes unchanged (no LF to
    // CR LF) and echoes nothing typed.
    struct termios raw {};
    cfmakeraw(&raw);
    pid_ = forkpty(&master_, nullptr, &raw, nullptr);
    if (pid_ == 0) {
      if (chdir(where.c_str()) == 0) command.Exec();
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !status_.has_value()) {
      kill(pid_, SIGKILL);
      int ignored = 0;
      waitpid(pid_, &ignored, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && master_ >= 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

  void Type(char key) const { ASSERT_EQ(write(master_, &key, 1), 1); }

  // Reads what the program writes until `enough` says so, the program closes the
  // terminal, or `timeout` passes.
  void ReadUntil(const std::function<bool(const std::string&)>& enough, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && !enough(output_)) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      struct pollfd ready {
        master_, POLLIN, 0
      };
      const int polled = poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return;
      char chunk[256];
      const ssize_t got = read(master_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        closed_ = true;  // EIO: the program has closed its side
        return;
      }
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Everything written within `period`.
  void ReadFor(milliseconds period) {
    ReadUntil([](const std::string&) { return false; }, period);
  }

  [[nodiscard]] bool closed() const { return closed_; }

  // The exit status once the program has ended, waiting at most `timeout`.
  std::optional<int> ExitStatus(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_.has_value()) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = status;
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(10));
    }
    if (!WIFEXITED(*status_)) return -1;
    return WEXITSTATUS(*status_);
  }

  [[nodiscard]] std::string TakeOutput() { return std::exchange(output_, std::string()); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
  bool closed_ = false;
};

constexpr milliseconds kPatience{10000};

// The system call a process is in, from /proc; nullopt while it runs in user space,
// or once it has ended.
std::optional<long> SystemCallOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(file >> number) || number < 0) return std::nullopt;
  return number;
}

// The pause before the key wait is the program's only sleep.
bool Sleeping(pid_t pid) {
  const std::optional<long> call = SystemCallOf(pid);
  return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

// Until the program sleeps in its pause (true), or has got past it to the key wait
// or ended (false).
bool AwaitPause(TerminalRun& run) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (Sleeping(run.pid())) return true;
    if (SystemCallOf(run.pid()) == SYS_read) return false;
    if (run.ExitStatus(milliseconds(0)).has_value()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A failed run at its key prompt, with one key typed before the report and one
// typed inside the pause. The second is typed once the prompt has arrived and the
// program sleeps in its pause, and counts only if the program still sleeps after
// it: a machine too busy for that gets a new run.
struct PromptedRun {
  std::unique_ptr<TerminalRun> run;
  std::string shown;  // everything written up to the prompt
};

PromptedRun RunTypingInThePause(const std::filesystem::path& directory) {
  const std::string prompt = ToShiftJis("何かキーを押してください");
  for (int attempt = 0; attempt < 5; ++attempt) {
    PromptedRun prompted{std::make_unique<TerminalRun>(directory), {}};
    TerminalRun& run = *prompted.run;
    if (!run.started()) break;
    run.Type('a');
    run.ReadUntil([&](const std::string& shown) { return shown.ends_with(prompt); }, kPatience);
    prompted.shown = run.TakeOutput();
    if (!prompted.shown.ends_with(prompt) || !AwaitPause(run)) continue;
    run.Type('b');
    if (Sleeping(run.pid())) return prompted;
  }
  return {};
}

TEST(KeyPromptTerminalTest, WaitsPastThePauseForAKeyTypedAfterIt) {
  if (std::getenv("TAMBRIOL_EMULATOR") != nullptr) {
    GTEST_SKIP() << "under a user-mode emulator /proc/<pid>/syscall names the emulator's calls";
  }
  // Reading its own entry, this process is inside a read.
  ASSERT_EQ(SystemCallOf(getpid()), SYS_read) << "/proc/<pid>/syscall cannot be read here";
  const ScratchDirectory directory;  // no TAMBRIOL.INI: error 53
  PromptedRun prompted = RunTypingInThePause(directory.path());
  ASSERT_TRUE(prompted.run) << "no run in which a key could be typed inside the pause";
  TerminalRun& run = *prompted.run;

  const std::string& shown = prompted.shown;
  const std::string head =
      "\r\n" + ToShiftJis("ファイルが見つかりません(ERR=53)") + "\r\nmodule=TAMBRIOL at address ";
  // The report's line end, the empty line, the prompt.
  const std::string tail = "\r\n\r\n" + ToShiftJis("何かキーを押してください");
  ASSERT_GE(shown.size(), head.size() + 9 + tail.size()) << FromShiftJis(shown);
  EXPECT_EQ(shown.substr(0, head.size()), head);
  EXPECT_TRUE(std::regex_match(shown.substr(head.size(), 9), std::regex("[0-9A-F]{4}:[0-9A-F]{4}")))
      << shown.substr(head.size());
  EXPECT_EQ(shown.substr(head.size() + 9), tail);

  // Well past the pause: both keys discarded, still waiting, and nothing more shown.
  run.ReadFor(milliseconds(1000));
  EXPECT_EQ(run.TakeOutput(), "");
  ASSERT_EQ(run.ExitStatus(milliseconds(0)), std::nullopt)
      << "the program did not wait for a key typed after the pause";

  run.Type('k');
  run.ReadFor(kPatience);  // ends early when the program closes the terminal
  EXPECT_TRUE(run.closed());
  EXPECT_EQ(run.TakeOutput(), "\r\n");
  EXPECT_EQ(run.ExitStatus(kPatience), 53);
}

}  // namespace
}  // namespace tambriol::testing
