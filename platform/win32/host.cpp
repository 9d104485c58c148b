// The Win32 host of the stand-in: its console is the Windows console, its date the
// system's local time, and its end ExitProcess, as nothing is left buffered.

#include "platform/host.h"

#include <cstdint>
#include <memory>

#include "platform/win32/api.h"
#include "platform/win32/console.h"
#include "platform/win32/files.h"

namespace tambriol::platform {
namespace {

// The program's own routine in vector 24h answers device errors, so the system
// must not ask the user first (its "drive not ready" box is MS-DOS's "abort,
// retry, ignore").
constexpr UINT kQuietErrors = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

class Win32Host final : public Host {
 public:
  explicit Win32Host(RequestFailures& failures) : files_(failures) {}
  ~Win32Host() override { ::SetErrorMode(saved_error_mode_); }
  Win32Host(const Win32Host&) = delete;
  Win32Host& operator=(const Win32Host&) = delete;

  HostFiles& Files() override { return files_; }

  void WriteConsoleByte(std::uint8_t byte) override {
    WriteByte(::GetStdHandle(STD_OUTPUT_HANDLE), byte);
  }

  std::uint8_t WaitForKey() override {
    return platform::WaitForKey(::GetStdHandle(STD_INPUT_HANDLE));
  }

  DeviceInfo DescribeStandardHandle(Handle handle) override {
    constexpr DWORD kStandardHandles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return DescribeDevice(::GetStdHandle(kStandardHandles[handle]));
  }

  // Where the system loaded the image, as MS-DOS's load segment.
  std::uint16_t LoadSegment() override {
    return static_cast<std::uint16_t>(
        (reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)) >> 16) & 0xFFFF);
  }

  void EndProcess(std::uint8_t exit_code) override { ::ExitProcess(exit_code); }

 private:
  UINT saved_error_mode_ = ::SetErrorMode(::GetErrorMode() | kQuietErrors);
  Win32Files files_;
};

}  // namespace

std::unique_ptr<Host> MakeNativeHost(RequestFailures& failures) {
  return std::make_unique<Win32Host>(failures);
}

}  // namespace tambriol::platform
