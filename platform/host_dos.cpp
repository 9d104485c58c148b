#include "platform/host_dos.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/dos_date.h"

namespace tambriol::platform {
namespace {

// About a fifth of a second, the length of the busy wait before the key prompt.
constexpr std::chrono::milliseconds kPause{200};

constexpr std::uint8_t kDriveC = 2;  // 19h counts from A: = 0
constexpr std::uint8_t kDefaultDrive = 0;
constexpr std::uint8_t kDriveCNumbered = 3;  // 47h counts from A: = 1
constexpr Handle kStandardError = 2;

}  // namespace

HostDos::HostDos() : host_(MakeNativeHost(failures_)), files_(host_->Files(), failures_) {}

HostDos::~HostDos() = default;

DosVersion HostDos::GetVersion() { return {6, 20}; }

std::uint8_t HostDos::GetCurrentDrive() { return kDriveC; }

bool HostDos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  if (drive != kDefaultDrive && drive != kDriveCNumbered) return false;
  if (!host_->Files().WorkingDirectoryExists()) return false;
  directory.clear();  // the working directory is the root of C:
  return true;
}

DosResult HostDos::Open(const std::string& path, Access access) {
  return files_.Open(path, access);
}

DosResult HostDos::Create(const std::string& path) { return files_.Create(path); }

DosResult HostDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  return files_.Read(handle, buffer);
}

DosResult HostDos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  return files_.Write(handle, bytes);
}

DosResult HostDos::Close(Handle handle) { return files_.Close(handle); }

std::uint16_t HostDos::GetExtendedError() { return failures_.ExtendedError(); }

DosResult HostDos::Rename(const std::string& old_path, const std::string& new_path) {
  return files_.Rename(old_path, new_path);
}

DosResult HostDos::PrepareWrite(const std::string& path, std::span<const std::uint8_t> bytes,
                                std::span<const std::uint64_t> names) {
  return files_.PrepareWrite(path, bytes, names);
}

bool HostDos::ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes) {
  return files_.ReadMadeReady(path, name, bytes);
}

void HostDos::RemoveMadeReady(const std::string& path, std::uint64_t name) {
  files_.RemoveMadeReady(path, name);
}

Archived HostDos::ArchiveLeft(const std::string& archive, const std::string& log) {
  return files_.ArchiveLeft(archive, log);
}

DosDate HostDos::GetDate() { return LocalDosDate(); }

void HostDos::ConsoleOutput(std::uint8_t byte) { host_->WriteConsoleByte(byte); }

std::uint8_t HostDos::FlushKeyboardAndWaitKey() {
  host_->Files().EndFileWork();
  return host_->WaitForKey();
}

bool HostDos::GetBreakChecking() { return break_checking_; }

void HostDos::SetBreakChecking(bool on) { break_checking_ = on; }

// Every write is on the disk before it is reported: there is nothing to reset.
void HostDos::DiskReset() {}

InterruptRoutine* HostDos::GetVector(std::uint8_t number) { return vectors_[number]; }

void HostDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  vectors_[number] = routine;
  if (number == vector::kDivideError || number == vector::kOverflow) {
    processor_faults_.Update();
  }
}

DeviceInfo HostDos::GetDeviceInfo(Handle handle) {
  if (handle > kStandardError) return {};  // the program's own files
  return host_->DescribeStandardHandle(handle);
}

void HostDos::EndProgram(std::uint8_t exit_code) {
  // The process ends without unwinding: what was made ready for a write goes now.
  files_.AbandonPrepared();
  host_->EndProcess(exit_code);
  std::abort();  // a host whose end comes back is a programming fault
}

// INT 20h ends a program that could not start: exit status 1.
void HostDos::EndProgramDos1() { EndProgram(1); }

// The pause comes before the key prompt: the directory is let go before it.
void HostDos::Pause() {
  host_->Files().EndFileWork();
  std::this_thread::sleep_for(kPause);
}

bool HostDos::GetCursorShown() { return cursor_shown_; }

// The console's cursor is never hidden, so there is nothing to show again.
void HostDos::SetCursorShown(bool shown) { cursor_shown_ = shown; }

std::uint16_t HostDos::GetLoadSegment() { return host_->LoadSegment(); }

bool HostDos::HasDataSpace() { return true; }

bool HostDos::AllocateChannelBlock() { return true; }

void HostDos::FreeChannelBlock() {}

std::size_t HostDos::GetTextSpaceSize() { return kDefaultTextSpaceSize; }

}  // namespace tambriol::platform
