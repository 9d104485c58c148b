// The console of the POSIX stand-in: device information and the key wait, on
// pseudo-terminals.

#include "platform/posix/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#if defined(__linux__)
#include <pty.h>
#elif defined(__FreeBSD__)
#include <libutil.h>
#else
#include <util.h>  // openpty on the other BSDs and macOS
#endif
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/interrupt_vectors.h"
#include "platform/processor_faults.h"
#include "tests/platform/posix/test_support.h"
#include "tests/platform/stand_in_test_support.h"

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
    return Await([this] { return (Settings().c_lflag & ICANON) == 0; });
  }
  // Until exactly `count` bytes wait in the console's input (or the time is up): what
  // is typed at the master reaches that queue a little later, through the kernel.
  [[nodiscard]] bool AwaitQueued(int count) const {
    return Await([this, count] {
      int queued = -1;
      return ::ioctl(slave_, FIONREAD, &queued) == 0 && queued == count;
    });
  }

 private:
  template <typename Condition>
  static bool Await(const Condition& holds) {
    for (int i = 0; i < 500; ++i) {
      if (holds()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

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
  const stand_in_test::DeviceCase<int> cases[] = {
      {"terminal", terminal.slave(), true, true},
      {"/dev/null", null_device, true, false},
      {"file", file, false, false},
      {"pipe", pipe_ends[0], false, false},
      {"closed descriptor", 1000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    stand_in_test::ExpectDescribed(DescribeDevice(c.handle), c);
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
  terminal.Type("typed ahead\n");
  ASSERT_TRUE(terminal.AwaitQueued(12));
  posix_test::SharedWithChild<int> key;
  *key = -1;
  std::thread typist([&] {
    // The key only once the wait has switched over and discarded what was typed ahead.
    if (terminal.AwaitNonCanonical() && terminal.AwaitQueued(0)) terminal.Type("k");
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

// A routine in the divide-error or overflow vector that ends the child with a status
// of its own, so that the child's status tells whether it was entered.
class EndingRoutine final : public InterruptRoutine {
 public:
  static constexpr int kEntered = 42;
  InterruptAnswer Enter(const CriticalError* /*critical*/) override { ::_exit(kEntered); }
};

// Each kind of signal whose default action ends the program: the usual ones, a
// user's, a timer's, faults sent from outside, a real-time one, and SIGFPE while the
// processor-fault route has it, whose routine would start a second report inside
// the wait. The program still ends by that signal, and the terminal is back.
TEST(PosixTerminal, SignalThatEndsTheWaitPutsTheTerminalBack) {
  struct Case {
    int signal;
    bool fault_route;
  };
  const Case cases[] = {
      {SIGTERM, false}, {SIGINT, false},  {SIGHUP, false},  {SIGQUIT, false},
      {SIGUSR1, false}, {SIGALRM, false}, {SIGSEGV, false}, {SIGABRT, false},
      {SIGBUS, false},  {SIGFPE, false},  {SIGFPE, true},   {SIGRTMIN + 1, false},
  };
  // qemu-user takes a SIGFPE sent from outside for a fault of its own translated code,
  // at times, and never gives it to the program: not a case an emulator can show.
  const bool emulated = std::getenv("TAMBRIOL_EMULATOR") != nullptr;
  for (const Case& c : cases) {
    if (emulated && c.signal == SIGFPE) continue;
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.fault_route ? ", fault route" : ""));
    const PseudoTerminal terminal;
    const termios before = terminal.Settings();
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(c.signal, SIG_DFL);  // the system's action, not a sanitizer's
      InterruptVectors vectors{};
      EndingRoutine routine;
      vectors[vector::kOverflow] = &routine;
      ProcessorFaultRoute route(vectors);
      if (c.fault_route) route.Update();
      ::alarm(10);
      WaitForKey(terminal.slave());
      ::_exit(0);
    }
    ASSERT_TRUE(terminal.AwaitNonCanonical());
    ::kill(child, c.signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);  // the program still ends by that signal
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
  }
}

// A signal ignored before the wait (nohup) does not end it; after the wait every
// action is as before, the processor-fault route's among them.
TEST(PosixTerminal, WaitLeavesIgnoredSignalsIgnoredAndGivesTheActionsBack) {
  const PseudoTerminal terminal;
  const termios before = terminal.Settings();
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGFPE, SIG_DFL);
    InterruptVectors vectors{};
    EndingRoutine routine;
    vectors[vector::kOverflow] = &routine;
    ProcessorFaultRoute route(vectors);
    route.Update();
    ::alarm(10);
    if (WaitForKey(terminal.slave()) != 'k') ::_exit(1);
    struct sigaction hang_up {};
    ::sigaction(SIGHUP, nullptr, &hang_up);
    if (hang_up.sa_handler != SIG_IGN) ::_exit(2);
    ::raise(SIGFPE);  // the route's routine ends the child
    ::_exit(3);
  }
  ASSERT_TRUE(terminal.AwaitNonCanonical());
  ::kill(child, SIGHUP);
  ::kill(child, SIGUSR1);
  terminal.Type("k");
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), EndingRoutine::kEntered);
  EXPECT_TRUE(SameSettings(terminal.Settings(), before));
}

// A program stopped during the wait, by any of the stop signals, finds the terminal
// as it was; once continued it waits on for its key.
TEST(PosixTerminal, StopDuringTheWaitPutsTheTerminalBackUntilContinued) {
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal));
    const PseudoTerminal terminal;
    const termios before = terminal.Settings();
    const pid_t child = ::fork();
    if (child == 0) {
      // A group of its own with its parent outside: only then may the system stop it.
      ::setpgid(0, 0);
      ::signal(signal, SIG_DFL);  // not ignored, whatever the runner handed on
      ::alarm(10);
      const std::uint8_t key = WaitForKey(terminal.slave());
      ::_exit(key == 'k' ? 0 : 1);
    }
    ASSERT_TRUE(terminal.AwaitNonCanonical());
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(WSTOPSIG(status), signal);
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
    ::kill(child, SIGCONT);
    EXPECT_TRUE(terminal.AwaitNonCanonical());
    terminal.Type("k");
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(SameSettings(terminal.Settings(), before));
  }
}

// A job in the background of a session on the terminal (as `tambriol &` from a
// shell, or one stopped and put in the background with `bg`) leaves the shell's
// settings and typed-ahead line alone: it is stopped before it touches them, and
// waits for its key once in the foreground. The child stands for the shell; its
// status is the first step that went wrong.
TEST(PosixTerminal, BackgroundJobLeavesTheTerminalAloneUntilInTheForeground) {
  const PseudoTerminal terminal;
  const termios before = terminal.Settings();
  termios shell_settings = before;  // as a line editor might leave them
  shell_settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  const int status = posix_test::RunInChild([&] {
    if (::setsid() < 0 || ::ioctl(terminal.slave(), TIOCSCTTY, 0) != 0) return 10;
    ::signal(SIGTTOU, SIG_IGN);  // as a shell, to take the terminal back
    terminal.Type("ls\n");
    if (!terminal.AwaitQueued(3)) return 9;  // the shell's line is there before the job starts
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(signal, SIG_DFL);
      const std::uint8_t key = WaitForKey(terminal.slave());
      ::_exit(key == 'k' ? 0 : 1);
    }
    ::setpgid(job, job);
    const auto stopped = [job] {
      int job_status = 0;
      return ::waitpid(job, &job_status, WUNTRACED) == job && WIFSTOPPED(job_status);
    };
    const auto to_the_foreground = [&](pid_t group) {
      return ::tcsetpgrp(terminal.slave(), group) == 0 && ::kill(job, SIGCONT) == 0;
    };
    // Started in the background.
    if (!stopped()) return 11;
    if (!SameSettings(terminal.Settings(), before)) return 12;
    int typed = 0;
    if (::ioctl(terminal.slave(), FIONREAD, &typed) != 0 || typed != 3) return 13;
    char line[3];
    if (::read(terminal.slave(), line, sizeof line) != 3) return 14;  // the shell's line
    if (!to_the_foreground(job) || !terminal.AwaitNonCanonical()) return 15;
    // Stopped in the foreground, then continued in the background.
    if (::kill(job, SIGTSTP) != 0 || !stopped()) return 16;
    if (::tcsetpgrp(terminal.slave(), ::getpgrp()) != 0) return 17;
    if (::tcsetattr(terminal.slave(), TCSANOW, &shell_settings) != 0) return 18;
    if (::kill(job, SIGCONT) != 0 || !stopped()) return 19;
    if (!SameSettings(terminal.Settings(), shell_settings)) return 20;
    // Brought back to the foreground, and given its key.
    if (::tcsetattr(terminal.slave(), TCSANOW, &before) != 0) return 21;
    if (!to_the_foreground(job) || !terminal.AwaitNonCanonical()) return 22;
    terminal.Type("k");
    int job_status = 0;
    if (::waitpid(job, &job_status, 0) != job || !WIFEXITED(job_status)) return 23;
    if (WEXITSTATUS(job_status) != 0) return 24;
    return SameSettings(terminal.Settings(), before) ? 0 : 25;
  });
  EXPECT_EQ(status, 0);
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

// Stops, by each stop signal in turn, and continues in quick succession while the
// program switches the terminal over and back, wait after wait, so that stops land
// in the switch, the wait and the teardown alike. At every stop and at the end the
// terminal is as it was: a stop in the teardown must not bring the waiting settings
// back on continue.
TEST(PosixTerminal, StopsAtAnyPointOfTheWaitLeaveTheTerminalAsItWas) {
  constexpr int kWaits = 3000;
  constexpr std::array kStopSignals = {SIGTSTP, SIGTTIN, SIGTTOU};
  const PseudoTerminal terminal;
  const termios before = terminal.Settings();
  const KeyFeeder feeder(terminal.master());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);  // so that the system may stop it, as above
    // A runner in the background may hand on the stop signals ignored, and the wait
    // leaves an ignored signal ignored.
    for (const int signal : kStopSignals) ::signal(signal, SIG_DFL);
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
    ::kill(child, kStopSignals[static_cast<std::size_t>(stops) % kStopSignals.size()]);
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
