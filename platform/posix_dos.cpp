#include "platform/posix_dos.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/dos_date.h"
#include "platform/interrupt_vectors.h"
#include "platform/posix_file_requests.h"
#include "platform/posix_processor_faults.h"
#include "platform/posix_terminal.h"

namespace tambriol::platform {
namespace {

constexpr std::uint8_t kDriveC = 2;  // 19h counts from A: = 0
constexpr std::uint8_t kDefaultDrive = 0;
constexpr std::uint8_t kDriveCNumbered = 3;  // 47h counts from A: = 1

// Stands in for the program image: ASLR moves it from run to run as the load
// segment of MS-DOS varies.
void LoadMarker() {}

struct sigaction IgnoreSignal(int signal) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ::sigaction(signal, &ignore, &saved);
  return saved;
}

}  // namespace

struct PosixDos::State {
  InterruptVectors vectors{};
  PosixFileRequests files{vectors};
  ProcessorFaultRoute processor_faults{vectors};
  bool break_checking = false;
  bool cursor_shown = true;
  // A file grown past its size limit and a closed pipe on standard output must come
  // back as errors, not end the run before it can report or set its exit status.
  struct sigaction saved_file_size_signal = IgnoreSignal(SIGXFSZ);
  struct sigaction saved_pipe_signal = IgnoreSignal(SIGPIPE);
};

PosixDos::PosixDos() : state_(std::make_unique<State>()) {}

PosixDos::~PosixDos() {
  ::sigaction(SIGXFSZ, &state_->saved_file_size_signal, nullptr);
  ::sigaction(SIGPIPE, &state_->saved_pipe_signal, nullptr);
}

DosVersion PosixDos::GetVersion() { return {6, 20}; }

std::uint8_t PosixDos::GetCurrentDrive() { return kDriveC; }

bool PosixDos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  if (drive != kDefaultDrive && drive != kDriveCNumbered) return false;
  if (!state_->files.WorkingDirectoryExists()) return false;
  directory.clear();  // the working directory is the root of C:
  return true;
}

DosResult PosixDos::Open(const std::string& path, Access access) {
  return state_->files.Open(path, access);
}

DosResult PosixDos::Create(const std::string& path) { return state_->files.Create(path); }

DosResult PosixDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  return state_->files.Read(handle, buffer);
}

DosResult PosixDos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  return state_->files.Write(handle, bytes);
}

DosResult PosixDos::Close(Handle handle) { return state_->files.Close(handle); }

std::uint16_t PosixDos::GetExtendedError() { return state_->files.ExtendedError(); }

DosResult PosixDos::Rename(const std::string& old_path, const std::string& new_path) {
  return state_->files.Rename(old_path, new_path);
}

DosDate PosixDos::GetDate() { return LocalDosDate(); }

void PosixDos::ConsoleOutput(std::uint8_t byte) {
  // A failure here has no one left to be reported to.
  while (::write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

std::uint8_t PosixDos::FlushKeyboardAndWaitKey() { return WaitForKey(STDIN_FILENO); }

bool PosixDos::GetBreakChecking() { return state_->break_checking; }

void PosixDos::SetBreakChecking(bool on) { state_->break_checking = on; }

// Every write is on the disk before it is reported: there is nothing to reset.
void PosixDos::DiskReset() {}

InterruptRoutine* PosixDos::GetVector(std::uint8_t number) { return state_->vectors[number]; }

void PosixDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  state_->vectors[number] = routine;
  if (number == vector::kDivideError || number == vector::kOverflow) {
    state_->processor_faults.Update();
  }
}

DeviceInfo PosixDos::GetDeviceInfo(Handle handle) {
  if (handle > STDERR_FILENO) return {};  // the program's own files
  return DescribeDevice(handle);
}

// Nothing is buffered: every console byte and every file write has gone out already.
void PosixDos::EndProgram(std::uint8_t exit_code) { ::_exit(exit_code); }

void PosixDos::EndProgramDos1() { ::_exit(1); }

void PosixDos::Pause() { PauseBriefly(); }

bool PosixDos::GetCursorShown() { return state_->cursor_shown; }

// The terminal's cursor is never hidden, so there is nothing to show again.
void PosixDos::SetCursorShown(bool shown) { state_->cursor_shown = shown; }

std::uint16_t PosixDos::GetLoadSegment() {
  return static_cast<std::uint16_t>((reinterpret_cast<std::uintptr_t>(&LoadMarker) >> 12) & 0xFFFF);
}

bool PosixDos::HasDataSpace() { return true; }

bool PosixDos::AllocateChannelBlock() { return true; }

void PosixDos::FreeChannelBlock() {}

std::size_t PosixDos::GetTextSpaceSize() { return kDefaultTextSpaceSize; }

}  // namespace tambriol::platform
