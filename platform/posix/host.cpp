// The POSIX host of the stand-in: its console is the terminal, its date the C
// library's local time, and its end _exit, as nothing is left buffered.

#include "platform/host.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/posix/files.h"
#include "platform/posix/terminal.h"

namespace tambriol::platform {
namespace {

// Stands in for the program image: the segment of code addresses comes from where
// the program was loaded, as MS-DOS's load segment.
void LoadMarker() {}

// A signal ignored while the host lives, and given back as it was.
class IgnoredSignal {
 public:
  explicit IgnoredSignal(int signal) : signal_(signal) {}
  ~IgnoredSignal() {
    if (ignored_) ::sigaction(signal_, &saved_, nullptr);
  }
  IgnoredSignal(const IgnoredSignal&) = delete;
  IgnoredSignal& operator=(const IgnoredSignal&) = delete;

  void Ignore() {
    if (ignored_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignored_ = ::sigaction(signal_, &ignore, &saved_) == 0;
  }

 private:
  int signal_;
  bool ignored_ = false;
  struct sigaction saved_ {};
};

class PosixHost final : public Host {
 public:
  explicit PosixHost(RequestFailures& failures) : files_(failures) {
    // A file grown past its size limit must come back as a short write, not end the
    // run before it can report.
    file_size_signal_.Ignore();
  }

  HostFiles& Files() override { return files_; }

  void WriteConsoleByte(std::uint8_t byte) override {
    // A closed pipe on standard output must not end the run before it sets its exit
    // status; only a run that reports needs this.
    pipe_signal_.Ignore();
    while (::write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
  }

  std::uint8_t WaitForKey() override { return platform::WaitForKey(STDIN_FILENO); }

  DeviceInfo DescribeStandardHandle(Handle handle) override { return DescribeDevice(handle); }

  std::uint16_t LoadSegment() override {
    return static_cast<std::uint16_t>((reinterpret_cast<std::uintptr_t>(&LoadMarker) >> 12) &
                                      0xFFFF);
  }

  void EndProcess(std::uint8_t exit_code) override { ::_exit(exit_code); }

 private:
  IgnoredSignal file_size_signal_{SIGXFSZ};
  IgnoredSignal pipe_signal_{SIGPIPE};
  PosixFiles files_;
};

}  // namespace

std::unique_ptr<Host> MakeNativeHost(RequestFailures& failures) {
  return std::make_unique<PosixHost>(failures);
}

}  // namespace tambriol::platform
