// The real binary at a terminal: after a failure it shows the report and the key
// prompt, discards the keys typed so far, waits, and ends after one more key, or
// by a signal with the terminal put back.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/support/simulated_run.h"

namespace tambriol::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How the program starts: on a raw terminal, so that it passes the program's bytes
// unchanged (no LF to CR LF) and echoes nothing typed, or on one with the system's
// first settings (lines, echo); with every signal's action the system's own, but
// those in `ignored` ignored (as under nohup); never dumping core.
struct TerminalStart {
  bool raw = true;
  std::vector<int> ignored;
};

// In the child on the terminal: the signals' actions and the core limit of
// `start`, then the program.
[[noreturn]] void ExecInChild(const BinaryCommand& command, const std::string& where,
                              const TerminalStart& start) {
  for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
  for (const int signal : start.ignored) std::signal(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (chdir(where.c_str()) == 0) command.Exec();
  _exit(127);
}

// The program, started on the slave side of a pseudo-terminal; killed if a test
// leaves it running.
class TerminalRun {
 public:
  explicit TerminalRun(const std::filesystem::path& directory, const TerminalStart& start = {}) {
    const BinaryCommand command;
    const std::string where = directory.string();
    struct termios raw {};
    cfmakeraw(&raw);
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, start.raw ? &raw : nullptr, nullptr) != 0) return;
    // Taken before the program exists, so that they cannot already be its waiting ones.
    tcgetattr(master_, &settings_at_start_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(127);
      ExecInChild(command, where, start);
    }
    close(slave);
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

  // The terminal's settings as the program was started on it.
  [[nodiscard]] termios SettingsAtStart() const { return settings_at_start_; }
  // The terminal's settings; they outlast the program, as the terminal is open here.
  [[nodiscard]] termios Settings() const {
    termios settings{};
    tcgetattr(master_, &settings);
    return settings;
  }

  // The wait status once the program has ended, waiting at most `timeout`.
  std::optional<int> WaitStatus(milliseconds timeout) {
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
    return status_;
  }

  // The exit status once the program has ended: -1 if a signal ended it.
  std::optional<int> ExitStatus(milliseconds timeout) {
    const std::optional<int> status = WaitStatus(timeout);
    if (!status.has_value()) return std::nullopt;
    if (!WIFEXITED(*status)) return -1;
    return WEXITSTATUS(*status);
  }

  [[nodiscard]] std::string TakeOutput() { return std::exchange(output_, std::string()); }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  termios settings_at_start_{};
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

// Until the program shows its prompt and then reads its key with the terminal
// switched over (true), or the time is up.
bool AwaitKeyWait(TerminalRun& run) {
  const std::string prompt = ToShiftJis("何かキーを押してください");
  run.ReadUntil([&](const std::string& shown) { return shown.ends_with(prompt); }, kPatience);
  if (!run.TakeOutput().ends_with(prompt)) return false;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (SystemCallOf(run.pid()) == SYS_read && (run.Settings().c_lflag & ICANON) == 0) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// What the wait changes: echo and line mode.
bool SameMode(const termios& a, const termios& b) {
  constexpr tcflag_t kMode = ECHO | ICANON;
  return (a.c_lflag & kMode) == (b.c_lflag & kMode);
}

termios LineMode() {
  termios settings{};
  settings.c_lflag = ECHO | ICANON;
  return settings;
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

// Every signal a handler can take whose default action ends the program, faults
// and real-time signals among them (SIGPIPE and SIGXFSZ aside: the program ignores
// them by then). Each is sent to a run of its own waiting for its key, all at once:
// each run ends by its signal, with the terminal as it was before the wait.
TEST(KeyPromptTerminalTest, EverySignalThatEndsTheWaitPutsTheTerminalBack) {
  if (std::getenv("TAMBRIOL_EMULATOR") != nullptr) {
    GTEST_SKIP() << "under a user-mode emulator /proc/<pid>/syscall names the emulator's calls";
  }
  ASSERT_EQ(SystemCallOf(getpid()), SYS_read) << "/proc/<pid>/syscall cannot be read here";
  const std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT,  SIGILL,       SIGTRAP, SIGABRT,
                                    SIGBUS,  SIGFPE,    SIGUSR1,  SIGSEGV,      SIGUSR2, SIGALRM,
                                    SIGTERM, SIGSTKFLT, SIGXCPU,  SIGVTALRM,    SIGPROF, SIGIO,
                                    SIGPWR,  SIGSYS,    SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  const ScratchDirectory directory;  // no TAMBRIOL.INI: error 53
  // All started at once: the runs reach their waits meanwhile.
  std::vector<std::unique_ptr<TerminalRun>> runs;
  std::vector<termios> before;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    runs.push_back(std::make_unique<TerminalRun>(directory.path(),
                                                 TerminalStart{.raw = false, .ignored = {}}));
    before.push_back(runs.back()->SettingsAtStart());
  }
  for (std::size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(strsignal(signals[i]));
    TerminalRun& run = *runs[i];
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(SameMode(before[i], LineMode()));
    ASSERT_TRUE(AwaitKeyWait(run));
    ASSERT_EQ(kill(run.pid(), signals[i]), 0);
    const std::optional<int> status = run.WaitStatus(kPatience);
    if (!status.has_value()) {
      ADD_FAILURE() << "still waiting";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signals[i])
        << "wait status " << std::hex << *status;
    EXPECT_TRUE(SameMode(run.Settings(), before[i]));
  }
}

// Signals ignored when the program starts (nohup) stay ignored through the wait:
// it ends by its key, as it would have, with the terminal as before.
TEST(KeyPromptTerminalTest, IgnoredSignalsDoNotEndTheWait) {
  if (std::getenv("TAMBRIOL_EMULATOR") != nullptr) {
    GTEST_SKIP() << "under a user-mode emulator /proc/<pid>/syscall names the emulator's calls";
  }
  const std::vector<int> ignored = {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGTSTP};
  const ScratchDirectory directory;
  TerminalRun run(directory.path(), {.raw = false, .ignored = ignored});
  ASSERT_TRUE(run.started());
  const termios before = run.SettingsAtStart();
  ASSERT_TRUE(SameMode(before, LineMode()));
  ASSERT_TRUE(AwaitKeyWait(run));
  for (const int signal : ignored) ASSERT_EQ(kill(run.pid(), signal), 0);
  run.Type('k');
  EXPECT_EQ(run.ExitStatus(kPatience), 53);
  EXPECT_TRUE(SameMode(run.Settings(), before));
}

}  // namespace
}  // namespace tambriol::testing
