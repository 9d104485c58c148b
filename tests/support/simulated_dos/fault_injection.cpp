/*
 * Makes chosen requests fail or raise an interrupt on their way to the services underneath. Due
 * counts a request against the pending injections and hands back the fault that has come up;
 * Settle turns it into a result or a call of an interrupt routine. Write, Read and Close do this
 * themselves, as writes and closes also keep per-handle records that decide which contents land;
 * other requests where a fault can fire arrive through Before and After. A DOS or critical error
 * stores an extended error, which a later failure from underneath clears.
 */
#include "tests/support/simulated_dos/fault_injection.h"

#include <cstdlib>
#include <stdexcept>

namespace tambriol::platform {

namespace {

// What MS-DOS answers when memory runs out ("insufficient memory").
constexpr std::uint16_t kInsufficientMemory = 8;

// A mistake of the test, kept out of Due() so that its strings cost nothing there.
[[noreturn]] void Misplaced(std::string_view what, RequestKind kind, std::size_t size) {
  throw std::logic_error(std::string(what) + " a " + std::string(KindName(kind)) + " of " +
                         std::to_string(size) + " bytes");
}

}  // namespace

FaultInjectingDos::FaultInjectingDos(DosServices& inner, DiscardingClose* discarding)
    : ForwardingDos(inner), discarding_(discarding) {}

void FaultInjectingDos::InjectAt(int nth, Fault fault) {
  // Zero would not mean "never": --remaining would give -1, which is not above 0, so the fault
  // would fire at the first request counted.
  if (nth < 1) throw std::logic_error("faults are injected at the 1st request or later");
  injections_.push_back({std::nullopt, nth, fault});
}

void FaultInjectingDos::InjectAtKind(RequestKind kind, int nth, Fault fault) {
  if (nth < 1) throw std::logic_error("faults are injected at the 1st request or later");
  injections_.push_back({kind, nth, fault});
}

// Skips Announce, so neither the listener nor FaultFired() learns of it.
void FaultInjectingDos::FireInterrupt(std::uint8_t number) { EnterInterrupt(number); }

// --- Firing --------------------------------------------------------------------------

std::optional<Fault> FaultInjectingDos::Due(RequestKind kind, std::size_t size) {
  std::optional<Fault> due;
  for (auto injection = injections_.begin(); injection != injections_.end();) {
    const bool counts =
        injection->kind ? *injection->kind == kind : injection->fault.AppliesTo(kind, size);
    // The countdown moves only for a request that counts. InjectAt(2, ShortWrite(10)) goes from 2
    // to 1 at a 5-byte write, ignores reads and empty writes, and comes due at the next write with
    // data.
    if (!counts || --injection->remaining > 0) {
      ++injection;
      continue;
    }
    if (!injection->fault.AppliesTo(kind, size)) {
      Misplaced(injection->fault.Describe() + " cannot fire at", kind, size);
    }
    // The loop runs on past a due fault so that the other injections are counted too, which is how
    // a second one at this request is found.
    if (due) Misplaced("two injected faults are due at", kind, size);
    due = injection->fault;
    injection = injections_.erase(injection);
  }
  return due;
}

std::optional<DosResult> FaultInjectingDos::Settle(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::kDosError:
      return Refuse(fault);
    case Fault::Kind::kCritical:
      return EnterCritical(fault);
    case Fault::Kind::kInterrupt:
      Announce("interrupt " + Hex2(fault.interrupt));
      EnterInterrupt(fault.interrupt);
      return std::nullopt;
    case Fault::Kind::kNoMemory:
      Announce("");
      return DosResult::Failure(kInsufficientMemory);
    case Fault::Kind::kShortWrite:
      break;
  }
  return std::nullopt;
}

DosResult FaultInjectingDos::Refuse(const Fault& fault) {
  Announce("");
  extended_ = fault.ExtendedError();
  return DosResult::Failure(fault.code);
}

DosResult FaultInjectingDos::EnterCritical(const Fault& fault) {
  Announce("critical " + Hex2(fault.critical.code));
  extended_ = fault.ExtendedError();
  // Asked of the implementation underneath, not of this wrapper's GetVector, so the lookup does
  // not count against an injection at that kind of request.
  InterruptRoutine* routine = Inner().GetVector(vector::kCriticalError);
  if (routine == nullptr) {
    throw std::logic_error("a critical error was injected but no INT 24h routine is installed");
  }
  routine->Enter(&fault.critical);
  // Only an "ignore" comes back: the request then counts as done.
  return DosResult::Success(0);
}

void FaultInjectingDos::EnterInterrupt(std::uint8_t number) {
  InterruptRoutine* routine = Inner().GetVector(number);
  if (routine == nullptr) {
    throw std::logic_error("interrupt " + Hex2(number) + " fired but no routine is installed");
  }
  routine->Enter(nullptr);
}

void FaultInjectingDos::Announce(std::string_view fired) {
  fired_ = true;
  if (listener_ != nullptr) listener_->OnFault(fired);
}

DosResult FaultInjectingDos::Passed(DosResult result) {
  // A success leaves the stored error alone, so 59h goes on reporting the injected failure across
  // later requests that work.
  if (!result.ok()) extended_.reset();
  return result;
}

DosResult FaultInjectingDos::PassWrite(Handle handle, std::span<const std::uint8_t> bytes) {
  written_.insert(handle);
  return Passed(Inner().Write(handle, bytes));
}

DosResult FaultInjectingDos::PassClose(Handle handle, bool failing) {
  // Decided before the erasures below, which forget the handle so that a later file given the same
  // number starts with no history.
  const bool discard = discarding_ != nullptr && (failing || failed_writes_.contains(handle));
  failed_writes_.erase(handle);
  written_.erase(handle);
  return Passed(discard ? discarding_->CloseDiscarding(handle) : Inner().Close(handle));
}

// --- Requests ------------------------------------------------------------------------

std::optional<DosResult> FaultInjectingDos::Before(const Request& request) {
  // Counted first even for a 59h request that the stored error will answer, so injections by kind
  // still see it. Reading the stored error does not use it up.
  const std::optional<Fault> fault = Due(request.kind, request.size);
  if (request.kind == RequestKind::kGetExtendedError && extended_) {
    return DosResult::Success(*extended_);
  }
  return fault ? Settle(*fault) : std::nullopt;
}

void FaultInjectingDos::After(const Request& request, Outcome outcome) noexcept {
  // A settled request must not reach Passed: its failure would wipe the extended error that Refuse
  // has just stored for it.
  if (outcome == Outcome::kPassedDown) Passed(request.result);
}

DosResult FaultInjectingDos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  const auto fault = Due(RequestKind::kWrite, bytes.size());
  if (!fault) return PassWrite(handle, bytes);
  if (fault->kind == Fault::Kind::kShortWrite && fault->count >= bytes.size()) {
    Announce("");  // nothing short about it: every byte is stored
    return PassWrite(handle, bytes);
  }
  // From here the write has failed as far as the file goes, until an interrupt's
  // routine comes back. Without a discarding close, see the header for what lands.
  const bool passed_first = discarding_ == nullptr && written_.contains(handle);
  DosResult passed;
  // With ShortWrite(10) at a 20-byte write and no discarding close, a first write sends nothing
  // down; a second sends all 20 bytes, yet the caller is told 10.
  if (passed_first) passed = PassWrite(handle, bytes);
  // insert() reports false when the handle was marked already; an interrupt that returns may then
  // take back only its own mark, not that of an earlier failed write.
  const bool failed_before = !failed_writes_.insert(handle).second;
  switch (fault->kind) {
    case Fault::Kind::kShortWrite:
      Announce("");
      return DosResult::Success(fault->count);
    case Fault::Kind::kInterrupt:
      Settle(*fault);
      if (!failed_before) failed_writes_.erase(handle);
      // When the bytes went down before the routine ran, their result is returned as it is, since
      // passing them again would write them twice.
      return passed_first ? passed : PassWrite(handle, bytes);
    default:
      // Just DOS and critical errors are left for a write, and Settle gives a result for both, so
      // the dereference holds.
      return *Settle(*fault);
  }
}

DosResult FaultInjectingDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  if (const auto fault = Due(RequestKind::kRead, buffer.size())) {
    if (const auto settled = Settle(*fault)) return *settled;
  }
  return Passed(Inner().Read(handle, buffer));
}

DosResult FaultInjectingDos::Close(Handle handle) {
  const auto fault = Due(RequestKind::kClose);
  if (fault && fault->kind != Fault::Kind::kInterrupt) {
    // A close that fails still lets the handle go; its routine finds it gone.
    static_cast<void>(PassClose(handle, true));
    // Settled after the close so that a failure from underneath cannot clear the extended error
    // this fault stores.
    return *Settle(*fault);
  }
  if (fault) Settle(*fault);
  // False says only that this close itself does not fail; an earlier failed write on the handle
  // still leads to a discarding close.
  return PassClose(handle, false);
}

// Due() only counts here: a fault due at one of these is a mistake of the test, and it
// throws rather than give one.
void FaultInjectingDos::ConsoleOutput(std::uint8_t byte) {
  // An injection by kind for the 3rd console byte lets two through and throws at the third before
  // it is output.
  static_cast<void>(Due(RequestKind::kConsoleOutput));
  Inner().ConsoleOutput(byte);
}

InterruptRoutine* FaultInjectingDos::GetVector(std::uint8_t number) {
  static_cast<void>(Due(RequestKind::kGetVector));
  return Inner().GetVector(number);
}

void FaultInjectingDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  static_cast<void>(Due(RequestKind::kSetVector));
  Inner().SetVector(number, routine);
}

DosVersion FaultInjectingDos::GetVersion() {
  static_cast<void>(Due(RequestKind::kGetVersion));
  return Inner().GetVersion();
}

std::uint8_t FaultInjectingDos::GetCurrentDrive() {
  static_cast<void>(Due(RequestKind::kGetCurrentDrive));
  return Inner().GetCurrentDrive();
}

DeviceInfo FaultInjectingDos::GetDeviceInfo(Handle handle) {
  static_cast<void>(Due(RequestKind::kGetDeviceInfo));
  return Inner().GetDeviceInfo(handle);
}

std::uint8_t FaultInjectingDos::FlushKeyboardAndWaitKey() {
  static_cast<void>(Due(RequestKind::kWaitKey));
  return Inner().FlushKeyboardAndWaitKey();
}

bool FaultInjectingDos::GetBreakChecking() {
  static_cast<void>(Due(RequestKind::kGetBreakChecking));
  return Inner().GetBreakChecking();
}

void FaultInjectingDos::SetBreakChecking(bool on) {
  static_cast<void>(Due(RequestKind::kSetBreakChecking));
  Inner().SetBreakChecking(on);
}

bool FaultInjectingDos::GetCursorShown() {
  static_cast<void>(Due(RequestKind::kGetCursorShown));
  return Inner().GetCursorShown();
}

void FaultInjectingDos::SetCursorShown(bool shown) {
  static_cast<void>(Due(RequestKind::kSetCursorShown));
  Inner().SetCursorShown(shown);
}

std::uint16_t FaultInjectingDos::GetLoadSegment() {
  static_cast<void>(Due(RequestKind::kGetLoadSegment));
  return Inner().GetLoadSegment();
}

std::size_t FaultInjectingDos::GetTextSpaceSize() {
  static_cast<void>(Due(RequestKind::kGetTextSpaceSize));
  return Inner().GetTextSpaceSize();
}

bool FaultInjectingDos::HasDataSpace() {
  static_cast<void>(Due(RequestKind::kHasDataSpace));
  return Inner().HasDataSpace();
}

void FaultInjectingDos::FreeChannelBlock() {
  static_cast<void>(Due(RequestKind::kFreeChannelBlock));
  Inner().FreeChannelBlock();
}

void FaultInjectingDos::Pause() {
  static_cast<void>(Due(RequestKind::kPause));
  Inner().Pause();
}

}  // namespace tambriol::platform
