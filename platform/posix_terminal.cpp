#include "platform/posix_terminal.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace tambriol::platform {
namespace {

// The signals whose default action ends (or stops) the program while it waits.
constexpr std::array<int, 5> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// What the signal handler needs; set only while a wait is under way.
volatile std::sig_atomic_t waiting_fd = -1;
struct termios settings_before {};
struct termios settings_waiting {};

void PutBackAndRedeliver(int signal) {
  const int saved_errno = errno;
  const int fd = waiting_fd;
  ::tcsetattr(fd, TCSANOW, &settings_before);
  struct sigaction system_action {};
  system_action.sa_handler = SIG_DFL;
  sigemptyset(&system_action.sa_mask);
  struct sigaction ours {};
  ::sigaction(signal, &system_action, &ours);
  // The signal is blocked while its handler runs: unblocked, the system's action
  // takes place at once.
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Still here: the program was stopped and has been continued, so it waits on.
  ::sigaction(signal, &ours, nullptr);
  ::tcsetattr(fd, TCSANOW, &settings_waiting);
  errno = saved_errno;
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

// Holds the ending signals back for its scope; those that came meanwhile are
// delivered when it ends.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t ending = EndingSignals();
    ::sigprocmask(SIG_BLOCK, &ending, &before_);
  }
  ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

// Non-canonical mode without echo for the length of one wait, with handlers that
// put the terminal back should a signal end the program meanwhile. The switch and
// the teardown each run with the ending signals held back: a handler that ran
// halfway through would put the waiting settings back after a stop, or leave them.
class KeyWaitMode {
 public:
  KeyWaitMode(int fd, const struct termios& before) {
    const EndingSignalsHeld held;
    settings_before = before;
    settings_waiting = before;
    settings_waiting.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings_waiting.c_cc[VMIN] = 1;
    settings_waiting.c_cc[VTIME] = 0;
    waiting_fd = fd;
    struct sigaction action {};
    action.sa_handler = PutBackAndRedeliver;
    action.sa_flags = SA_RESTART;
    // One handler at a time: a stop inside another's redelivery would otherwise
    // bring the waiting settings back before that signal ends the program.
    action.sa_mask = EndingSignals();
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &saved_[i]);
      // A signal the program was told to ignore (nohup) stays ignored.
      replaced_[i] =
          saved_[i].sa_handler != SIG_IGN && ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    ::tcsetattr(fd, TCSANOW, &settings_waiting);
    ::tcflush(fd, TCIFLUSH);
  }
  ~KeyWaitMode() {
    // The handlers go first, so that a signal held back meanwhile meets the actions
    // from before the wait, on a terminal already put back.
    const EndingSignalsHeld held;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      if (replaced_[i]) ::sigaction(kEndingSignals[i], &saved_[i], nullptr);
    }
    ::tcsetattr(waiting_fd, TCSANOW, &settings_before);
    waiting_fd = -1;
  }
  KeyWaitMode(const KeyWaitMode&) = delete;
  KeyWaitMode& operator=(const KeyWaitMode&) = delete;

 private:
  std::array<struct sigaction, kEndingSignals.size()> saved_{};
  std::array<bool, kEndingSignals.size()> replaced_{};
};

std::uint8_t ReadOneByte(int fd) {
  std::uint8_t byte = 0;
  for (;;) {
    const ssize_t count = ::read(fd, &byte, 1);
    if (count == 1) return byte;
    if (count < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

DeviceInfo DescribeDevice(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {};
  if (::isatty(fd) == 1) return {true, true, true};
  if (S_ISCHR(status.st_mode)) return {true, false, false};
  return {};
}

std::uint8_t WaitForKey(int fd) {
  struct termios before {};
  if (::tcgetattr(fd, &before) != 0) return ReadOneByte(fd);
  const KeyWaitMode mode(fd, before);
  return ReadOneByte(fd);
}

void PauseBriefly() {
  struct timespec remaining {
    0, 200'000'000
  };
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace tambriol::platform
