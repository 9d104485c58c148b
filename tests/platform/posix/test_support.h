#pragma once
// What the tests of the POSIX stand-in share: a scratch working directory with an
// awkward path, small file helpers, a child process for what may not happen in the
// test process itself, and system calls made to fail in that child.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__  // system calls made to fail: seccomp
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace tambriol::platform::posix_test {

// A fresh directory made the working directory, with a blank, a backslash, a colon
// and a non-ASCII letter in its path; the old working directory comes back after.
class ScratchWorkingDirectory {
 public:
  explicit ScratchWorkingDirectory(const std::string& parent = "/tmp") {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string pattern = parent + "/tambriol posix \\ :\xC3\xA4-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    if (::chdir(path_.c_str()) != 0) std::abort();
  }
  ~ScratchWorkingDirectory() {
    if (saved_ >= 0) {
      [[maybe_unused]] const int back = ::fchdir(saved_);
      ::close(saved_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchWorkingDirectory(const ScratchWorkingDirectory&) = delete;
  ScratchWorkingDirectory& operator=(const ScratchWorkingDirectory&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  int saved_ = -1;
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names in a directory, "." and ".." left out.
inline std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Leftover new files of a replacement in a directory.
inline int LeftoverCount(const std::string& directory) {
  int count = 0;
  for (const std::string& name : Names(directory)) {
    if (name.find(".tmp-") != std::string::npos) ++count;
  }
  return count;
}

// The newest (or the oldest) open descriptor of this process whose file's path
// `matches`; -1 if none. Linux names them in /proc; elsewhere none is found, and the
// tests that look for one inject system call faults, which only Linux has here.
inline int NewestDescriptorOf(const std::function<bool(const std::string&)>& matches,
                              bool oldest = false) {
  int found = -1;
#ifdef __linux__
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    const int fd = std::stoi(entry.path().filename().string());
    if (error || !matches(target.string())) continue;
    if (found < 0 || (oldest ? fd < found : fd > found)) found = fd;
  }
#else
  (void)matches;
  (void)oldest;
#endif
  return found;
}

// How a child process ended: its exit code, or 128 + the signal that ended it.
inline int RunInChild(const std::function<int()>& body, unsigned timeout_seconds = 10) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(timeout_seconds);  // a fault that hangs fails the test instead
    ::_exit(body());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Memory that a child's findings survive in: the child may be unable to write.
template <typename T>
class SharedWithChild {
 public:
  SharedWithChild()
      : memory_(
            ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (memory_ == MAP_FAILED) std::abort();
    value_ = new (memory_) T{};
  }
  ~SharedWithChild() {
    value_->~T();
    ::munmap(memory_, sizeof(T));
  }
  SharedWithChild(const SharedWithChild&) = delete;
  SharedWithChild& operator=(const SharedWithChild&) = delete;
  T* operator->() { return value_; }
  T& operator*() { return *value_; }

 private:
  void* memory_;
  T* value_;
};

// One system call made to fail with `error` from now on in this process: always,
// or only when argument `argument` has one of the bits of `bits`, or only when it
// equals `value`.
struct SyscallFault {
  long number = -1;
  int error = 0;
  enum class When : std::uint8_t {
    kAlways,
    kArgumentHasBits,
    kArgumentEquals
  } when = When::kAlways;
  int argument = 0;
  std::uint32_t bits_or_value = 0;
};

#if defined(__linux__) && defined(__x86_64__)
inline constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr std::uint32_t kAuditArch = 0;
#endif

// A user-mode emulator refuses seccomp filters: they would filter its own calls.
inline bool SyscallFaultsAvailable() {
  return kAuditArch != 0 && std::getenv("TAMBRIOL_EMULATOR") == nullptr;
}

// Irreversible: for a child process only. False where the system has no such filters.
inline bool InjectSyscallFault(const SyscallFault& fault) {
#ifndef __linux__
  (void)fault;
  return false;
#else
  constexpr auto kArch = static_cast<std::uint32_t>(offsetof(seccomp_data, arch));
  constexpr auto kNumber = static_cast<std::uint32_t>(offsetof(seccomp_data, nr));
  // The low half of the argument: little-endian machines only, as are both above.
  const auto argument = static_cast<std::uint32_t>(
      offsetof(seccomp_data, args) + std::size_t{8} * static_cast<std::size_t>(fault.argument));
  const auto fail =
      static_cast<std::uint32_t>(SECCOMP_RET_ERRNO | (fault.error & SECCOMP_RET_DATA));
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fault.number), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (fault.when != SyscallFault::When::kAlways) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument));
    const std::uint16_t test = fault.when == SyscallFault::When::kArgumentHasBits
                                   ? BPF_JMP | BPF_JSET | BPF_K
                                   : BPF_JMP | BPF_JEQ | BPF_K;
    program.push_back(BPF_JUMP(test, fault.bits_or_value, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, fail));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#endif
}

}  // namespace tambriol::platform::posix_test
