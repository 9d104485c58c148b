#pragma once
// A wrapper around any implementation of the MS-DOS services that passes every request
// down unchanged and lets the class over it act around each one: the request is
// described as a Request (request.h), Before sees it before it goes down and may settle
// it there, and After sees it once it is done, with its outcome. The record of
// requests, fault injection and the test doubles are written over it, so each says
// only what it changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/request.h"

namespace tambriol::platform {

class ForwardingDos : public DosServices {
 public:
  explicit ForwardingDos(DosServices& inner) : inner_(inner) {}

  // Answered by their result: a settlement is the answer.
  DosResult Open(const std::string& path, Access access) override;
  DosResult Create(const std::string& path) override;
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) override;
  DosResult Close(Handle handle) override;
  DosResult Rename(const std::string& old_path, const std::string& new_path) override;
  // Passed straight down, outside the hooks: MS-DOS has no such request, and a
  // simulated drive needs nothing made ready.
  DosResult PrepareWrite(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::span<const std::uint64_t> names) override {
    return inner_.PrepareWrite(path, bytes, names);
  }
  bool ReadMadeReady(const std::string& path, std::uint64_t name, std::string& bytes) override {
    return inner_.ReadMadeReady(path, name, bytes);
  }
  void RemoveMadeReady(const std::string& path, std::uint64_t name) override {
    inner_.RemoveMadeReady(path, name);
  }
  Archived ArchiveLeft(const std::string& archive, const std::string& log) override {
    return inner_.ArchiveLeft(archive, log);
  }

  // Answered by whether they worked: false for a failed settlement. A current directory
  // settled as done still asks underneath for the directory, which only it knows.
  bool AllocateChannelBlock() override;
  bool GetCurrentDirectory(std::uint8_t drive, std::string& directory) override;
  // Answered by the settlement's value.
  std::uint16_t GetExtendedError() override;

  // Without an answer: a settled one returns at once.
  void DiskReset() override;
  void ConsoleOutput(std::uint8_t byte) override;
  void SetBreakChecking(bool on) override;
  void SetCursorShown(bool shown) override;
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  void FreeChannelBlock() override;
  void Pause() override;

  // Answered by what only underneath knows, or never coming back: they always go
  // down, and settling one is a mistake of the wrapper (std::logic_error).
  DosDate GetDate() override;
  DosVersion GetVersion() override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  InterruptRoutine* GetVector(std::uint8_t number) override;
  std::uint8_t FlushKeyboardAndWaitKey() override;
  std::uint8_t GetCurrentDrive() override;
  std::uint16_t GetLoadSegment() override;
  std::size_t GetTextSpaceSize() override;
  bool GetBreakChecking() override;
  bool GetCursorShown() override;
  bool HasDataSpace() override;
  [[noreturn]] void EndProgram(std::uint8_t exit_code) override;
  [[noreturn]] void EndProgramDos1() override;

 protected:
  // How a request left the wrapper.
  enum class Outcome : std::uint8_t {
    kPassedDown,  // it came back from underneath: its result, for a file request, is kept
    kSettled,     // Before settled it: its result is the settlement
    kLeft,        // it never came back: an exception passed (the simulated end of program)
  };

  // Before the request goes down. A result settles it: it goes no further down (but
  // for the current directory, see above). The request's texts are views that last
  // until the request leaves: a layer that keeps them copies them.
  virtual std::optional<DosResult> Before(const Request& request);
  // After every request whose Before came back, however it left.
  virtual void After(const Request& request, Outcome outcome) noexcept;

  DosServices& Inner() { return inner_; }

 private:
  class Passage;
  // One request between the hooks, passed down by `pass` unless Before settles it.
  template <typename Pass>
  DosResult Answered(Request request, Pass pass);
  template <typename Pass>
  void Done(Request request, Pass pass);
  template <typename Pass>
  auto Asked(Request request, Pass pass);

  DosServices& inner_;
};

}  // namespace tambriol::platform
