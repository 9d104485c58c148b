#pragma once
// Fault injection as a wrapper around any implementation of the MS-DOS services: the
// simulated machine or a real stand-in on a real directory. Every request passes
// through to the implementation underneath, except that an injected fault fires at
// the nth request of its choice: a DOS error or a critical error settles the request
// without it, a short write stores fewer bytes, an interrupt enters its routine first.
//
// A file opened for writing keeps its old contents until a close that follows no
// failed write. A write failed here was never failed underneath, so the wrapper keeps
// that promise itself:
// - with a discarding close from underneath (the simulated drive has one), a handle
//   with a failed write, or whose own close fails, is let go through it, and the file
//   keeps its old contents, exactly as a failure underneath leaves it;
// - without one (a real stand-in), a failed write that would be the handle's first
//   write underneath is withheld, so the close leaves the old contents; a later one is
//   passed down whole before it is reported failed, and a failed close is passed down,
//   so what lands is every byte written up to the failure. A file written in one
//   write after its cut, as the state file is, thus ends old or new, never cut; one
//   written in several writes may end with its first part only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "tests/support/simulated_dos/fault.h"
#include "tests/support/simulated_dos/forwarding_dos.h"
#include "tests/support/simulated_dos/request.h"

namespace tambriol::platform {

// A close that lets the handle go and drops whatever was written through it.
class DiscardingClose {
 public:
  virtual DosResult CloseDiscarding(Handle handle) = 0;

 protected:
  ~DiscardingClose() = default;
};

// Hears of each fault as it fires, before any routine is entered, so a record can
// mark the request under way.
class FaultListener {
 public:
  // `fired` is "critical 0A" or "interrupt 00", empty for the other kinds.
  virtual void OnFault(std::string_view fired) = 0;

 protected:
  ~FaultListener() = default;
};

class FaultInjectingDos final : public ForwardingDos {
 public:
  explicit FaultInjectingDos(DosServices& inner, DiscardingClose* discarding = nullptr);

  void SetListener(FaultListener* listener) { listener_ = listener; }
  // Fires `fault` at the nth request from now (1-based) at which it can fire.
  void InjectAt(int nth, Fault fault);
  // Fires `fault` at the nth request of `kind` from now; a fault that cannot fire at
  // that request is a mistake of the test (std::logic_error).
  void InjectAtKind(RequestKind kind, int nth, Fault fault);
  // Whether an injected fault has fired.
  [[nodiscard]] bool FaultFired() const { return fired_; }
  // The processor raises interrupt 00h or 04h now, outside any request.
  void FireInterrupt(std::uint8_t number);

  // A write or close that fails here must still keep the promise of the header comment.
  DosResult Write(Handle handle, std::span<const std::uint8_t> bytes) override;
  DosResult Close(Handle handle) override;
  // A read is a file's most frequent request: the same as through the hooks, without them.
  DosResult Read(Handle handle, std::span<std::uint8_t> buffer) override;
  // No fault fires at these (fault.h), and every run makes many of them (a report is
  // a console output a byte): they are counted and go straight down, without the hooks.
  void ConsoleOutput(std::uint8_t byte) override;
  InterruptRoutine* GetVector(std::uint8_t number) override;
  void SetVector(std::uint8_t number, InterruptRoutine* routine) override;
  DosVersion GetVersion() override;
  std::uint8_t GetCurrentDrive() override;
  DeviceInfo GetDeviceInfo(Handle handle) override;
  std::uint8_t FlushKeyboardAndWaitKey() override;
  bool GetBreakChecking() override;
  void SetBreakChecking(bool on) override;
  bool GetCursorShown() override;
  void SetCursorShown(bool shown) override;
  std::uint16_t GetLoadSegment() override;
  std::size_t GetTextSpaceSize() override;
  bool HasDataSpace() override;
  void FreeChannelBlock() override;
  void Pause() override;

 private:
  struct Injection {
    std::optional<RequestKind> kind;
    int remaining = 0;
    Fault fault;
  };

  // Every other request: the fault due there settles it, or enters its routine first.
  std::optional<DosResult> Before(const Request& request) override;
  void After(const Request& request, Outcome outcome) noexcept override;

  // Counts this request against the pending injections; the fault due here, if any.
  std::optional<Fault> Due(RequestKind kind, std::size_t size = 0);
  // A DOS error, a critical error or no memory settles the request here; an interrupt
  // enters its routine and, when that comes back, lets the request go on (nullopt).
  std::optional<DosResult> Settle(const Fault& fault);
  DosResult Refuse(const Fault& fault);
  DosResult EnterCritical(const Fault& fault);
  void EnterInterrupt(std::uint8_t number);
  void Announce(std::string_view fired);
  // The result of a request passed down; a failure there is now the extended error.
  DosResult Passed(DosResult result);
  DosResult PassWrite(Handle handle, std::span<const std::uint8_t> bytes);
  DosResult PassClose(Handle handle, bool failing);

  DiscardingClose* discarding_;
  FaultListener* listener_ = nullptr;
  std::vector<Injection> injections_;
  bool fired_ = false;
  // The extended error of the last failure injected, until one underneath follows.
  std::optional<std::uint16_t> extended_;
  std::set<Handle> failed_writes_;  // a write failed here: the new contents must not land
  std::set<Handle> written_;        // a write was passed down
};

}  // namespace tambriol::platform
