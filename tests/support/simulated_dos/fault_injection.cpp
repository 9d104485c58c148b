#include "tests/support/simulated_dos/fault_injection.h"

#include <cstdlib>
#include <stdexcept>

namespace tambriol::platform {

FaultInjectingDos::FaultInjectingDos(DosServices& inner, DiscardingClose* discarding)
    : inner_(inner), discarding_(discarding) {}

void FaultInjectingDos::InjectAt(int nth, Fault fault) {
  if (nth < 1) throw std::logic_error("faults are injected at the 1st request or later");
  injections_.push_back({std::nullopt, nth, fault});
}

void FaultInjectingDos::InjectAtKind(RequestKind kind, int nth, Fault fault) {
  if (nth < 1) throw std::logic_error("faults are injected at the 1st request or later");
  injections_.push_back({kind, nth, fault});
}

void FaultInjectingDos::FireInterrupt(std::uint8_t number) { EnterInterrupt(number); }

// --- Firing --------------------------------------------------------------------------

std::optional<Fault> FaultInjectingDos::Due(RequestKind kind, std::size_t size) {
  std::optional<Fault> due;
  for (auto injection = injections_.begin(); injection != injections_.end();) {
    const bool counts =
        injection->kind ? *injection->kind == kind : injection->fault.AppliesTo(kind, size);
    if (!counts || --injection->remaining > 0) {
      ++injection;
      continue;
    }
    const std::string at = std::string(KindName(kind)) + " of " + std::to_string(size) + " bytes";
    if (!injection->fault.AppliesTo(kind, size)) {
      throw std::logic_error(injection->fault.Describe() + " cannot fire at a " + at);
    }
    if (due) throw std::logic_error("two injected faults are due at a " + at);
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
    case Fault::Kind::kShortWrite:
    case Fault::Kind::kNoMemory:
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
  InterruptRoutine* routine = inner_.GetVector(vector::kCriticalError);
  if (routine == nullptr) {
    throw std::logic_error("a critical error was injected but no INT 24h routine is installed");
  }
  routine->Enter(&fault.critical);
  // Only an "ignore" comes back: the request then counts as done.
  return DosResult::Success(0);
}

void FaultInjectingDos::EnterInterrupt(std::uint8_t number) {
  InterruptRoutine* routine = inner_.GetVector(number);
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
  if (!result.ok()) extended_.reset();
  return result;
}

DosResult FaultInjectingDos::PassWrite(Handle handle, std::span<const std::uint8_t> bytes) {
  written_.insert(handle);
  return Passed(inner_.Write(handle, bytes));
}

DosResult FaultInjectingDos::PassClose(Handle handle, bool failing) {
  const bool discard = discarding_ != nullptr && (failing || failed_writes_.contains(handle));
  failed_writes_.erase(handle);
  written_.erase(handle);
  return Passed(discard ? discarding_->CloseDiscarding(handle) : inner_.Close(handle));
}

// --- File requests -------------------------------------------------------------------

bool FaultInjectingDos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  if (const auto fault = Due(RequestKind::kGetCurrentDirectory)) {
    if (const auto settled = Settle(*fault)) {
      if (!settled->ok()) return false;
      // An ignored critical error: the request counts as done.
      static_cast<void>(inner_.GetCurrentDirectory(drive, directory));
      return true;
    }
  }
  const bool got = inner_.GetCurrentDirectory(drive, directory);
  if (!got) extended_.reset();
  return got;
}

DosResult FaultInjectingDos::Open(const std::string& path, Access access) {
  if (const auto fault = Due(RequestKind::kOpen)) {
    if (const auto settled = Settle(*fault)) return *settled;
  }
  return Passed(inner_.Open(path, access));
}

DosResult FaultInjectingDos::Create(const std::string& path) {
  if (const auto fault = Due(RequestKind::kCreate)) {
    if (const auto settled = Settle(*fault)) return *settled;
  }
  return Passed(inner_.Create(path));
}

DosResult FaultInjectingDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  if (const auto fault = Due(RequestKind::kRead, buffer.size())) {
    if (const auto settled = Settle(*fault)) return *settled;
  }
  return Passed(inner_.Read(handle, buffer));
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
  if (passed_first) passed = PassWrite(handle, bytes);
  const bool failed_before = !failed_writes_.insert(handle).second;
  switch (fault->kind) {
    case Fault::Kind::kShortWrite:
      Announce("");
      return DosResult::Success(fault->count);
    case Fault::Kind::kInterrupt:
      Settle(*fault);
      if (!failed_before) failed_writes_.erase(handle);
      return passed_first ? passed : PassWrite(handle, bytes);
    default:
      return *Settle(*fault);
  }
}

DosResult FaultInjectingDos::Close(Handle handle) {
  const auto fault = Due(RequestKind::kClose);
  if (fault && fault->kind != Fault::Kind::kInterrupt) {
    // A close that fails still lets the handle go; its routine finds it gone.
    static_cast<void>(PassClose(handle, true));
    return *Settle(*fault);
  }
  if (fault) Settle(*fault);
  return PassClose(handle, false);
}

std::uint16_t FaultInjectingDos::GetExtendedError() {
  Due(RequestKind::kGetExtendedError);
  return extended_ ? *extended_ : inner_.GetExtendedError();
}

DosResult FaultInjectingDos::Rename(const std::string& old_path, const std::string& new_path) {
  if (const auto fault = Due(RequestKind::kRename)) {
    if (const auto settled = Settle(*fault)) return *settled;
  }
  return Passed(inner_.Rename(old_path, new_path));
}

// --- The rest of the machine ----------------------------------------------------------

DosDate FaultInjectingDos::GetDate() {
  if (const auto fault = Due(RequestKind::kGetDate)) Settle(*fault);
  return inner_.GetDate();
}

void FaultInjectingDos::DiskReset() {
  // An ignored critical error at the reset leaves nothing more to do.
  if (const auto fault = Due(RequestKind::kDiskReset)) {
    if (Settle(*fault)) return;
  }
  inner_.DiskReset();
}

bool FaultInjectingDos::AllocateChannelBlock() {
  if (Due(RequestKind::kAllocateChannelBlock)) {
    Announce("");
    return false;
  }
  return inner_.AllocateChannelBlock();
}

DosVersion FaultInjectingDos::GetVersion() {
  Due(RequestKind::kGetVersion);
  return inner_.GetVersion();
}

std::uint8_t FaultInjectingDos::GetCurrentDrive() {
  Due(RequestKind::kGetCurrentDrive);
  return inner_.GetCurrentDrive();
}

void FaultInjectingDos::ConsoleOutput(std::uint8_t byte) {
  Due(RequestKind::kConsoleOutput);
  inner_.ConsoleOutput(byte);
}

std::uint8_t FaultInjectingDos::FlushKeyboardAndWaitKey() {
  Due(RequestKind::kWaitKey);
  return inner_.FlushKeyboardAndWaitKey();
}

bool FaultInjectingDos::GetBreakChecking() {
  Due(RequestKind::kGetBreakChecking);
  return inner_.GetBreakChecking();
}

void FaultInjectingDos::SetBreakChecking(bool on) {
  Due(RequestKind::kSetBreakChecking);
  inner_.SetBreakChecking(on);
}

InterruptRoutine* FaultInjectingDos::GetVector(std::uint8_t number) {
  Due(RequestKind::kGetVector);
  return inner_.GetVector(number);
}

void FaultInjectingDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  Due(RequestKind::kSetVector);
  inner_.SetVector(number, routine);
}

DeviceInfo FaultInjectingDos::GetDeviceInfo(Handle handle) {
  Due(RequestKind::kGetDeviceInfo);
  return inner_.GetDeviceInfo(handle);
}

void FaultInjectingDos::EndProgram(std::uint8_t exit_code) {
  Due(RequestKind::kEndProgram);
  inner_.EndProgram(exit_code);
  std::abort();  // the end underneath came back, against its promise
}

void FaultInjectingDos::EndProgramDos1() {
  Due(RequestKind::kEndProgramDos1);
  inner_.EndProgramDos1();
  std::abort();
}

void FaultInjectingDos::Pause() {
  Due(RequestKind::kPause);
  inner_.Pause();
}

bool FaultInjectingDos::GetCursorShown() {
  Due(RequestKind::kGetCursorShown);
  return inner_.GetCursorShown();
}

void FaultInjectingDos::SetCursorShown(bool shown) {
  Due(RequestKind::kSetCursorShown);
  inner_.SetCursorShown(shown);
}

std::uint16_t FaultInjectingDos::GetLoadSegment() {
  Due(RequestKind::kGetLoadSegment);
  return inner_.GetLoadSegment();
}

bool FaultInjectingDos::HasDataSpace() {
  Due(RequestKind::kHasDataSpace);
  return inner_.HasDataSpace();
}

void FaultInjectingDos::FreeChannelBlock() {
  Due(RequestKind::kFreeChannelBlock);
  inner_.FreeChannelBlock();
}

std::size_t FaultInjectingDos::GetTextSpaceSize() {
  Due(RequestKind::kGetTextSpaceSize);
  return inner_.GetTextSpaceSize();
}

}  // namespace tambriol::platform
