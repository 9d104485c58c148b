#include "platform/win32_dos.h"

#include <cstdint>

#include "platform/dos_date.h"
#include "platform/interrupt_vectors.h"
#include "platform/win32_api.h"
#include "platform/win32_console.h"
#include "platform/win32_file_requests.h"
#include "platform/win32_processor_faults.h"

namespace tambriol::platform {
namespace {

constexpr std::uint8_t kDriveC = 2;  // 19h counts from A: = 0
constexpr std::uint8_t kDefaultDrive = 0;
constexpr std::uint8_t kDriveCNumbered = 3;  // 47h counts from A: = 1
constexpr Handle kStandardError = 2;

// The program's own routine in vector 24h answers device errors, so the system
// must not ask the user first (its "drive not ready" box is MS-DOS's "abort,
// retry, ignore").
constexpr UINT kQuietErrors = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

HANDLE StandardHandle(Handle handle) {
  switch (handle) {
    case 0:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    default:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
}

}  // namespace

struct Win32Dos::State {
  InterruptVectors vectors{};
  Win32FileRequests files{vectors};
  Win32ProcessorFaultRoute processor_faults{vectors};
  bool break_checking = false;
  bool cursor_shown = true;
  UINT saved_error_mode = ::SetErrorMode(::GetErrorMode() | kQuietErrors);
};

Win32Dos::Win32Dos() : state_(std::make_unique<State>()) {}

Win32Dos::~Win32Dos() { ::SetErrorMode(state_->saved_error_mode); }

DosVersion Win32Dos::GetVersion() { return {6, 20}; }

std::uint8_t Win32Dos::GetCurrentDrive() { return kDriveC; }

bool Win32Dos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  if (drive != kDefaultDrive && drive != kDriveCNumbered) return false;
  if (!state_->files.WorkingDirectoryExists()) return false;
  directory.clear();  // the working directory is the root of C:
  return true;
}

DosResult Win32Dos::Open(const std::string& path, Access access) {
  return state_->files.Open(path, access);
}

DosResult Win32Dos::Create(const std::string& path) { return state_->files.Create(path); }

DosResult Win32Dos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  return state_->files.Read(handle, buffer);
}

DosResult Win32Dos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  return state_->files.Write(handle, bytes);
}

DosResult Win32Dos::Close(Handle handle) { return state_->files.Close(handle); }

std::uint16_t Win32Dos::GetExtendedError() { return state_->files.ExtendedError(); }

DosResult Win32Dos::Rename(const std::string& old_path, const std::string& new_path) {
  return state_->files.Rename(old_path, new_path);
}

DosDate Win32Dos::GetDate() { return LocalDosDate(); }

void Win32Dos::ConsoleOutput(std::uint8_t byte) {
  WriteByte(::GetStdHandle(STD_OUTPUT_HANDLE), byte);
}

std::uint8_t Win32Dos::FlushKeyboardAndWaitKey() {
  return WaitForKey(::GetStdHandle(STD_INPUT_HANDLE));
}

bool Win32Dos::GetBreakChecking() { return state_->break_checking; }

void Win32Dos::SetBreakChecking(bool on) { state_->break_checking = on; }

// Every write is flushed to the disk before it is reported: there is nothing to reset.
void Win32Dos::DiskReset() {}

InterruptRoutine* Win32Dos::GetVector(std::uint8_t number) { return state_->vectors[number]; }

void Win32Dos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  state_->vectors[number] = routine;
  if (number == vector::kDivideError || number == vector::kOverflow) {
    state_->processor_faults.Update();
  }
}

DeviceInfo Win32Dos::GetDeviceInfo(Handle handle) {
  if (handle > kStandardError) return {};  // the program's own files
  return DescribeDevice(StandardHandle(handle));
}

// Nothing is buffered: every console byte and every file write has gone out already.
void Win32Dos::EndProgram(std::uint8_t exit_code) { ::ExitProcess(exit_code); }

void Win32Dos::EndProgramDos1() { ::ExitProcess(1); }

void Win32Dos::Pause() { PauseBriefly(); }

bool Win32Dos::GetCursorShown() { return state_->cursor_shown; }

// The console's cursor is never hidden, so there is nothing to show again.
void Win32Dos::SetCursorShown(bool shown) { state_->cursor_shown = shown; }

// Where the system loaded the image, which moves from run to run as the load
// segment of MS-DOS varies.
std::uint16_t Win32Dos::GetLoadSegment() {
  return static_cast<std::uint16_t>(
      (reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)) >> 16) & 0xFFFF);
}

bool Win32Dos::HasDataSpace() { return true; }

bool Win32Dos::AllocateChannelBlock() { return true; }

void Win32Dos::FreeChannelBlock() {}

std::size_t Win32Dos::GetTextSpaceSize() { return kDefaultTextSpaceSize; }

}  // namespace tambriol::platform
