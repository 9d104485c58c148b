// The services of the POSIX stand-in beyond the files: version, settings, vectors
// and the processor's faults, console output and the end of the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/dos_services.h"
#include "platform/native_dos.h"
#include "tests/platform/posix/test_support.h"

namespace tambriol::platform {
namespace {

class CountingRoutine final : public InterruptRoutine {
 public:
  InterruptAnswer Enter(const CriticalError* critical) override {
    ++entered;
    last = critical;
    if (jump != nullptr) siglongjmp(*jump, 1);  // as the program's routine, never back
    return InterruptAnswer::kIgnore;
  }
  int entered = 0;
  const CriticalError* last = nullptr;
  sigjmp_buf* jump = nullptr;
};

// SIGFPE as the processor's fault reports it: the kernel's code for the cause, which
// only Linux lets a process send itself.
#ifdef __linux__
void ArithmeticFault(int code) {
  siginfo_t info{};
  info.si_signo = SIGFPE;
  info.si_code = code;
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), ::gettid(), SIGFPE, &info);
}

TEST(NativeDos, ArithmeticFaultsEnterTheirVectorsRoutine) {
  struct Case {
    const char* description;
    int si_code;
    std::uint8_t vector;
  };
  const Case cases[] = {
      {"integer division by zero", FPE_INTDIV, vector::kDivideError},
      {"integer overflow", FPE_INTOVF, vector::kOverflow},
      {"floating-point fault", FPE_FLTDIV, vector::kOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    NativeDos dos;
    CountingRoutine division;
    CountingRoutine overflow;
    sigjmp_buf jump;
    division.jump = &jump;
    overflow.jump = &jump;
    dos.SetVector(vector::kDivideError, &division);
    dos.SetVector(vector::kOverflow, &overflow);
    if (sigsetjmp(jump, 1) == 0) ArithmeticFault(c.si_code);
    EXPECT_EQ(division.entered, c.vector == vector::kDivideError ? 1 : 0);
    EXPECT_EQ(overflow.entered, c.vector == vector::kOverflow ? 1 : 0);
    EXPECT_EQ(overflow.last, nullptr);
    dos.SetVector(vector::kDivideError, nullptr);
    dos.SetVector(vector::kOverflow, nullptr);
  }
}

// With both vectors empty again a fault gets the action from before, as if SIGFPE had
// been given back; the stand-in gives it back for good when it goes.
TEST(NativeDos, EmptyVectorsLeaveFaultsToTheActionFromBefore) {
  const int status = posix_test::RunInChild([] {
    // The system's own action is the one before (a sanitizer would have its own).
    ::signal(SIGFPE, SIG_DFL);
    NativeDos dos;
    CountingRoutine routine;
    dos.SetVector(vector::kDivideError, &routine);
    dos.SetVector(vector::kDivideError, nullptr);
    ArithmeticFault(FPE_INTDIV);
    return routine.entered == 0 ? 0 : 2;  // not reached: the fault ends the child
  });
  EXPECT_EQ(status, 128 + SIGFPE);

  struct sigaction before {};
  ::sigaction(SIGFPE, nullptr, &before);
  {
    NativeDos dos;
    CountingRoutine routine;
    dos.SetVector(vector::kOverflow, &routine);  // left installed: the destructor gives it back
    struct sigaction during {};
    ::sigaction(SIGFPE, nullptr, &during);
    EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
  }
  struct sigaction after {};
  ::sigaction(SIGFPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}
#endif

TEST(NativeDos, FileSizeAndPipeSignalsAreIgnoredWhileItLives) {
  struct sigaction before {};
  ::sigaction(SIGXFSZ, nullptr, &before);
  {
    NativeDos dos;
    dos.ConsoleOutput('\n');  // a closed pipe matters only once there is output
    for (const int signal : {SIGXFSZ, SIGPIPE}) {
      struct sigaction during {};
      ::sigaction(signal, nullptr, &during);
      EXPECT_EQ(during.sa_handler, SIG_IGN) << strsignal(signal);
    }
  }
  struct sigaction after {};
  ::sigaction(SIGXFSZ, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// Every byte value reaches standard output unchanged, one at a time.
TEST(NativeDos, ConsoleOutputPassesEveryByteUnchanged) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int status = posix_test::RunInChild([&] {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    NativeDos dos;
    for (int byte = 0; byte < 256; ++byte) dos.ConsoleOutput(static_cast<std::uint8_t>(byte));
    return 0;
  });
  ::close(pipe_ends[1]);
  EXPECT_EQ(status, 0);
  std::string received;
  char buffer[512];
  for (ssize_t count = 0; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe_ends[0]);
  ASSERT_EQ(received.size(), 256U);
  for (int byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(static_cast<unsigned char>(received[static_cast<std::size_t>(byte)]), byte);
  }
}

// A reader that went away does not end the program before its exit status is set.
TEST(NativeDos, ConsoleOutputToAClosedPipeLetsTheProgramEndItself) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int status = posix_test::RunInChild([&]() -> int {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    NativeDos dos;
    dos.ConsoleOutput('x');
    dos.EndProgram(58);
  });
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(status, 58);
}

TEST(NativeDos, EndProgramEndsTheProcessWithItsCode) {
  struct Case {
    bool dos1;
    std::uint8_t code;
    int expected;
  };
  for (const Case c : {Case{false, 0, 0}, Case{false, 75, 75}, Case{true, 0, 1}}) {
    const int status = posix_test::RunInChild([&]() -> int {
      NativeDos dos;
      if (c.dos1) dos.EndProgramDos1();
      dos.EndProgram(c.code);
    });
    EXPECT_EQ(status, c.expected);
  }
}

TEST(NativeDos, StandardHandlesAreDescribedByWhatTheyAre) {
  NativeDos dos;
  const int saved = ::dup(STDIN_FILENO);
  const int null_device = ::open("/dev/null", O_RDONLY);
  ::dup2(null_device, STDIN_FILENO);
  const DeviceInfo info = dos.GetDeviceInfo(0);
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(null_device);
  EXPECT_TRUE(info.character_device);
  EXPECT_FALSE(info.console_input || info.console_output);
}

}  // namespace
}  // namespace tambriol::platform
