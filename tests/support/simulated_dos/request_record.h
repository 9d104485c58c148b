#pragma once
// The record of requests: a wrapper around any implementation of the MS-DOS services
// that keeps every request the program makes, in order, with its outcome. A request is
// recorded before it is passed down, so the requests that an interrupt routine makes
// while it is under way follow it; a fault that fires marks it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/fault_injection.h"
#include "tests/support/simulated_dos/request.h"

namespace tambriol::platform {

class RecordingDos : public DosServices, public FaultListener {
 public:
  explicit RecordingDos(DosServices& inner);

  [[nodiscard]] const std::vector<Request>& Requests() const { return requests_; }
  // Describe() of each request of the given kinds, in order.
  [[nodiscard]] std::vector<std::string> Describe(const std::set<RequestKind>& kinds) const;
  // Open, create, read, write, close and rename, described.
  [[nodiscard]] std::vector<std::string> FileRequests() const;
  // Handles that an open or create gave and no close has let go (a failed close lets
  // its handle go too): what a run leaves open, whatever the implementation underneath.
  [[nodiscard]] std::set<Handle> HandlesLeftOpen() const;

  // Marks the innermost request under way.
  void OnFault(std::string_view fired) override;

  DosVersion GetVersion() override;
  std::uint8_t GetCurrentDrive() override;
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override;
  DosResult Open(const std::string& path, Access access) override;
  DosResult Create(const std::string& path) override;
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) override;
  DosResult Close(Handle handle) override;
  std::uint16_t GetExtendedError() override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  DosDate GetDate() override;
  void ConsoleOutput(std::uint8_t byte) override;
  std::uint8_t FlushKeyboardAndWaitKey() override;
  bool GetBreakChecking() override;
  void SetBreakChecking(bool on) override;
  void DiskReset() override;
  InterruptRoutine* GetVector(std::uint8_t number) override;
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override;
  [[noreturn]] void EndProgramDos1() override;
  void Pause() override;
  bool GetCursorShown() override;
  void SetCursorShown(bool shown) override;
  std::uint16_t GetLoadSegment() override;
  bool HasDataSpace() override;
  bool AllocateChannelBlock() override;
  void FreeChannelBlock() override;
  std::size_t GetTextSpaceSize() override;

 private:
  // A request from its record until it comes back, or until a routine that takes a
  // fault over leaves it for good.
  class UnderWay {
   public:
    UnderWay(RecordingDos& record, RequestKind kind);
    ~UnderWay();
    UnderWay(const UnderWay&) = delete;
    UnderWay& operator=(const UnderWay&) = delete;
    // The record, to be filled in before the request is passed down.
    Request* operator->() { return &record_.requests_[at_]; }
    // Keeps the outcome of a file request and gives it back.
    DosResult Finish(DosResult result);

   private:
    RecordingDos& record_;
    std::size_t at_;
  };

  DosServices& inner_;
  std::vector<Request> requests_;
  std::vector<std::size_t> under_way_;  // innermost last
};

}  // namespace tambriol::platform
