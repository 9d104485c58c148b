// The console of the POSIX stand-in: device information and the key wait, on
// pseudo-terminals.

#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "tests/platform/posix_test_support.h"

namespace tambriol::platform {
namespace {

// A pseudo-terminal whose slave side stands for the console.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
  }
  ~PseudoTerminal() {
    ::close(master_);
    ::close(slave_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  [[nodiscard]] int slave() const { return slave_; }
  [[nodiscard]] int master() const { return master_; }
  void Type(const std::string& keys) const {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  [[nodiscard]] termios Settings() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }
  // Until the key wait has switched the terminal over (or the time is up).
  [[nodiscard]] bool AwaitNonCanonical() const {
    for (int i = 0; i < 500; ++i) {
      if ((Settings().c_lflag & ICANON) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(PosixTerminal, DescribesTerminalsDevicesFilesAndPipes) {
  const PseudoTerminal terminal;
  const posix_test::ScratchWorkingDirectory scratch;
  posix_test::WriteFile(scratch / "FILE", "x");
  const int file = ::open((scratch / "FILE").c_str(), O_RDONLY);
  const int null_device = ::open("/dev/null", O_WRONLY);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  struct Case {
    const char* description;
    int fd;
    bool character_device;
    bool console;
  };
  const Case cases[] = {
      {"terminal", terminal.slave(), true, true},
      {"/dev/null", null_device, true, false},
      {"file", file, false, false},
      {"pipe", pipe_ends[0], false, false},
      {"closed descriptor", 1000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const DeviceInfo info = DescribeDevice(c.fd);
    EXPECT_EQ(info.character_device, c.character_device);
    EXPECT_EQ(info.console_input, c.console);
    EXPECT_EQ(info.console_output, c.console);
  }
  ::close(file);
  ::close(null_device);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

// Keys typed before the wait are discarded; the first key after the switch is the
// one read; the terminal then reads lines and echoes again as before.
TEST(PosixTerminal, WaitDiscardsTypedAheadKeysAndPutsTheTerminalBack) {
  const PseudoTerminal terminal;
  const termios before = terminal.Settings();
  terminal.Type("typed ahead");
  posix_test::SharedWithChild<int> key;
  *key = -1;
  std::thread typist([&] {
    if (terminal.AwaitNonCanonical()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      terminal.Type("k");
    }
  });
  const int status = posix_test::RunInChild([&] {
    *key = WaitForKey(terminal.slave());
    return 0;
  });
  typist.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(*key, 'k');
  EXPECT_TRUE(SameSettings(terminal.Settings(), before));
}

TEST(PosixTerminal, SignalThatEndsTheWaitPutsTheTerminalBack) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const PseudoTerminal terminal;
    const termios before = terminal.Settings();
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::alarm(10);
      WaitForKey(terminal.slave());
      ::_exit(0);
    }
    ASSERT_TRUE(terminal.AwaitNonCanonical());
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);  // the program still ends by that signal
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
  }
}

// A program stopped during the wait finds the terminal as it was; once continued
// it waits on for its key.
TEST(PosixTerminal, StopDuringTheWaitPutsTheTerminalBackUntilContinued) {
  const PseudoTerminal terminal;
  const termios before = terminal.Settings();
  const pid_t child = ::fork();
  if (child == 0) {
    // A group of its own with its parent outside: only then may the system stop it.
    ::setpgid(0, 0);
    ::signal(SIGTSTP, SIG_DFL);  // not ignored, whatever the runner handed on
    ::alarm(10);
    const std::uint8_t key = WaitForKey(terminal.slave());
    ::_exit(key == 'k' ? 0 : 1);
  }
  ASSERT_TRUE(terminal.AwaitNonCanonical());
  ::kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(SameSettings(terminal.Settings(), before));
  ::kill(child, SIGCONT);
  EXPECT_TRUE(terminal.AwaitNonCanonical());
  terminal.Type("k");
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SameSettings(terminal.Settings(), before));
}

// Types a key every few microseconds and drains what the terminal echoes, so that
// wait after wait ends at once; never blocks, whatever the terminal's state.
class KeyFeeder {
 public:
  explicit KeyFeeder(int master) : master_(master), thread_([this] { Feed(); }) {}
  ~KeyFeeder() {
    done_ = true;
    thread_.join();
  }
  KeyFeeder(const KeyFeeder&) = delete;
  KeyFeeder& operator=(const KeyFeeder&) = delete;

 private:
  void Feed() const {
    char drained[256];
    while (!done_) {
      pollfd writable{master_, POLLOUT, 0};
      if (::poll(&writable, 1, 0) == 1 && (writable.revents & POLLOUT) != 0) {
        static_cast<void>(::write(master_, "k", 1));
      }
      pollfd readable{master_, POLLIN, 0};
      while (::poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN) != 0 &&
             ::read(master_, drained, sizeof drained) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  int master_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Stops and continues in quick succession while the program switches the terminal
// over and back, wait after wait, so that stops land in the switch, the wait and
// the teardown alike. At every stop and at the end the terminal is as it was: a
// stop in the teardown must not bring the waiting settings back on continue.
TEST(PosixTerminal, StopsAtAnyPointOfTheWaitLeaveTheTerminalAsItWas) {
  constexpr int kWaits = 3000;
  const PseudoTerminal terminal;
  const termios before = terminal.Settings();
  const KeyFeeder feeder(terminal.master());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);  // so that the system may stop it, as above
    // A runner in the background may hand on SIGTSTP ignored, and the wait leaves an
    // ignored signal ignored.
    ::signal(SIGTSTP, SIG_DFL);
    ::alarm(60);
    static_cast<void>(::write(ready[1], "r", 1));
    for (int i = 0; i < kWaits; ++i) WaitForKey(terminal.slave());
    ::_exit(0);
  }
  // No stop before the child can take one: an ignored one would be lost.
  char sign = 0;
  ASSERT_EQ(::read(ready[0], &sign, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  std::minstd_rand random(1);
  std::uniform_int_distribution<int> pause_us(0, 150);
  int stops = 0;
  int stops_not_as_before = 0;
  int status = 0;
  for (;;) {
    ::kill(child, SIGTSTP);
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    if (!WIFSTOPPED(status)) break;
    ++stops;
    if (!SameSettings(terminal.Settings(), before)) ++stops_not_as_before;
    ::kill(child, SIGCONT);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(stops, 100);
  EXPECT_EQ(stops_not_as_before, 0);
  EXPECT_TRUE(SameSettings(terminal.Settings(), before));
}

TEST(PosixTerminal, EndOfInputGivesZero) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[1]);
  EXPECT_EQ(WaitForKey(pipe_ends[0]), 0);
  ::close(pipe_ends[0]);
}

TEST(PosixTerminal, InputThatIsNoTerminalGivesItsNextByte) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], "xy", 2), 2);
  EXPECT_EQ(WaitForKey(pipe_ends[0]), 'x');
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace tambriol::platform
