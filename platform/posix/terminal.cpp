#include "platform/posix/terminal.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace tambriol::platform {
namespace {

// The signals a handler can take whose default action ends or stops the program,
// faults among them. SIGPIPE and SIGXFSZ are left out: the host ignores them by the
// time of any wait, so they cannot end it. SIGSTKFLT and SIGPWR are Linux's own.
constexpr std::array kNamedEndingSignals = {SIGHUP,    SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,
                                            SIGABRT,   SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                                            SIGUSR2,   SIGALRM,   SIGTERM,
#ifdef SIGSTKFLT
                                            SIGSTKFLT,
#endif
                                            SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
                                            SIGPWR,
#endif
                                            SIGSYS,    SIGTSTP,   SIGTTIN, SIGTTOU};

// Calls `visit` with each ending signal: the named ones, then the real-time ones,
// which end the program too and whose range is known only at run time.
template <typename Visit>
void ForEachEndingSignal(Visit visit) {
  for (const int signal : kNamedEndingSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  ForEachEndingSignal([&set](int signal) { sigaddset(&set, signal); });
  return set;
}

// What the signal handler needs; set only while a wait is under way.
volatile std::sig_atomic_t waiting_fd = -1;
struct termios settings_before {};
struct termios settings_waiting {};

// The settings are not ours to change while another process group has the
// terminal: a run started or continued in the background would change them under
// the shell. With the ending signals held, SIGTTOU among them, the system would
// let the change through instead of stopping the program. A terminal that is not
// the controlling one has no foreground to take it from.
bool TerminalIsOurs(int fd) {
  const pid_t foreground = ::tcgetpgrp(fd);
  return foreground < 0 || foreground == ::getpgrp();
}

void PutBackAndRedeliver(int signal) {
  const int saved_errno = errno;
  const int fd = waiting_fd;
  if (TerminalIsOurs(fd)) ::tcsetattr(fd, TCSANOW, &settings_before);
  struct sigaction system_action {};
  system_action.sa_handler = SIG_DFL;
  sigemptyset(&system_action.sa_mask);
  struct sigaction ours {};
  ::sigaction(signal, &system_action, &ours);
  // The signal is blocked while its handler runs: unblocked, the system's action
  // takes place at once (a core dump too, where the system makes one).
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  // Still here: the program was stopped and has been continued (or, its group
  // orphaned, the system dropped the stop), so it waits on.
  ::sigaction(signal, &ours, nullptr);
  if (TerminalIsOurs(fd)) ::tcsetattr(fd, TCSANOW, &settings_waiting);
  errno = saved_errno;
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
// A fault of the program's own while they are held would end it by the system's
// action at once, but only system calls run there.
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
    ForEachEndingSignal([&](int signal) {
      struct sigaction& saved = saved_[signal];
      ::sigaction(signal, nullptr, &saved);
      // A signal the program was told to ignore (nohup) stays ignored. Any other
      // action gives way for the wait. The program sets one only for SIGFPE, its
      // processor-fault route; the wait makes no arithmetic fault, so a SIGFPE now
      // is sent from outside, and the route would start a second report inside
      // this wait, on a terminal still switched over.
      replaced_[signal] = saved.sa_handler != SIG_IGN && ::sigaction(signal, &action, nullptr) == 0;
    });
    // In the background the switch waits until the program is brought to the
    // foreground: its read is stopped there, and the handler switches on continue.
    if (TerminalIsOurs(fd)) {
      ::tcsetattr(fd, TCSANOW, &settings_waiting);
      ::tcflush(fd, TCIFLUSH);
    }
  }
  ~KeyWaitMode() {
    // The handlers go first, so that a signal held back meanwhile meets the actions
    // from before the wait, on a terminal already put back.
    const EndingSignalsHeld held;
    ForEachEndingSignal([this](int signal) {
      if (replaced_[signal]) ::sigaction(signal, &saved_[signal], nullptr);
    });
    if (TerminalIsOurs(waiting_fd)) ::tcsetattr(waiting_fd, TCSANOW, &settings_before);
    waiting_fd = -1;
  }
  KeyWaitMode(const KeyWaitMode&) = delete;
  KeyWaitMode& operator=(const KeyWaitMode&) = delete;

 private:
  // By signal number.
  std::array<struct sigaction, NSIG> saved_{};
  std::array<bool, NSIG> replaced_{};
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

}  // namespace tambriol::platform
