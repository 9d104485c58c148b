#pragma once
// The stand-in for MS-DOS on a real system: what MS-DOS keeps for itself (version,
// drive C:, break flag, cursor, vector table, memory, the file handles) is kept
// here once, and each request that reaches the system goes to the host. The
// directory in which the program starts is the root of drive C:.

#include <memory>
#include <string>

#include "platform/dos_services.h"
#include "platform/file_requests.h"
#include "platform/host.h"
#include "platform/interrupt_vectors.h"
#include "platform/processor_faults.h"
#include "platform/request_failures.h"

namespace tambriol::platform {

class HostDos final : public DosServices {
 public:
  // On the host of the system the program is built for.
  HostDos();
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;
  ~HostDos() override;

  // What MS-DOS keeps for itself, kept here.
  DosVersion GetVersion() override;
  std::uint8_t GetCurrentDrive() override;
  bool GetBreakChecking() override;
  void SetBreakChecking(bool on) override;
  InterruptRoutine* GetVector(std::uint8_t number) override;
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  bool GetCursorShown() override;
  void SetCursorShown(bool shown) override;
  void DiskReset() override;
  // Memory, of which there is always enough.
  bool HasDataSpace() override;
  bool AllocateChannelBlock() override;
  void FreeChannelBlock() override;
  std::size_t GetTextSpaceSize() override;

  // Files by name, in the working directory: the root of C:.
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override;
  DosResult Open(const std::string& path, Access access) override;
  DosResult Create(const std::string& path) override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  DosResult PrepareWrite(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::span<const std::uint64_t> names) override;
  bool ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes) override;
  void RemoveMadeReady(const std::string& path, std::uint64_t name) override;
  Archived ArchiveLeft(const std::string& archive, const std::string& log) override;
  // Files by handle, and the error of the last request that failed.
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) override;
  DosResult Close(Handle handle) override;
  std::uint16_t GetExtendedError() override;

  // The host's: the date, the console and the process.
  DosDate GetDate() override;
  void ConsoleOutput(std::uint8_t byte) override;
  std::uint8_t FlushKeyboardAndWaitKey() override;
  void Pause() override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  std::uint16_t GetLoadSegment() override;
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override;
  [[noreturn]] void EndProgramDos1() override;

 private:
  InterruptVectors vectors_{};
  ProcessorFaultRoute processor_faults_{vectors_};
  RequestFailures failures_{vectors_};
  std::unique_ptr<Host> host_;
  FileRequests files_;
  bool break_checking_ = false;
  bool cursor_shown_ = true;
};

}  // namespace tambriol::platform
