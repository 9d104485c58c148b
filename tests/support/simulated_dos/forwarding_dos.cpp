/*
 * Passes requests to the implementation underneath and gives a subclass a say before and after
 * each. A method describes its call as a Request and opens a Passage, which asks Before at once; a
 * result from there settles the request, and otherwise the inner call runs and CameBack notes that
 * it returned. When the Passage goes out of scope, After learns how the request ended. Answered,
 * Done and Asked hold this pattern for requests that give a DosResult, nothing, or a value only
 * the inner implementation knows; methods that must convert a settlement write it out.
 */
#include "tests/support/simulated_dos/forwarding_dos.h"

#include <cstdlib>
#include <stdexcept>

namespace tambriol::platform {

// One request from Before to After: After is called as it leaves, whichever way. The
// request stays where its caller made it, its texts views of the caller's.
class ForwardingDos::Passage {
 public:
  // If Before throws, the constructor never finishes and so After is not called for that request.
  // The members must stay declared in this order, since settlement_ is initialised through dos_
  // and request_.
  Passage(ForwardingDos& dos, Request& request)
      : dos_(dos), request_(request), settlement_(dos_.Before(request_)) {
    if (settlement_) request_.result = *settlement_;
  }
  // The Passage keeps a reference, so a temporary Request would be gone by the time the destructor
  // hands it to After.
  Passage(ForwardingDos& dos, Request&& request) = delete;
  ~Passage() {
    // Stays kLeft when an exception leaves the inner call, as CameBack is then skipped.
    Outcome outcome = Outcome::kLeft;
    if (settlement_) {
      outcome = Outcome::kSettled;
    } else if (came_back_) {
      outcome = Outcome::kPassedDown;
    }
    dos_.After(request_, outcome);
  }
  Passage(const Passage&) = delete;
  Passage& operator=(const Passage&) = delete;

  [[nodiscard]] const std::optional<DosResult>& Settlement() const { return settlement_; }
  // For the requests that only underneath can answer.
  void MustGoDown() const {
    // The destructor still runs when this throws, so After hears kSettled for the refused request.
    if (settlement_) {
      throw std::logic_error("a " + std::string(KindName(request_.kind)) +
                             " request cannot be settled above the machine");
    }
  }
  // The answer from underneath; a file request keeps its result.
  DosResult CameBack(DosResult result) {
    request_.result = result;
    came_back_ = true;
    return result;
  }
  // Taken for bools, numbers and structs, while a DosResult picks the overload above. The answer
  // is not recorded in the request, so After sees the outcome but not the value.
  template <typename Answer>
  Answer CameBack(Answer answer) {
    came_back_ = true;
    return answer;
  }
  void CameBack() { came_back_ = true; }

 private:
  ForwardingDos& dos_;
  Request& request_;
  std::optional<DosResult> settlement_;
  bool came_back_ = false;
};

template <typename Pass>
DosResult ForwardingDos::Answered(Request request, Pass pass) {
  // `request` is a parameter and so outlives the passage. The return value is made before the
  // passage is destroyed, so After finds the inner result already stored.
  Passage passage(*this, request);
  if (const auto& settled = passage.Settlement()) return *settled;
  return passage.CameBack(pass());
}

template <typename Pass>
void ForwardingDos::Done(Request request, Pass pass) {
  Passage passage(*this, request);
  // A settlement means the inner call is skipped; with no return value, the caller cannot tell a
  // failed one from a success.
  if (passage.Settlement()) return;
  pass();
  passage.CameBack();
}

template <typename Pass>
auto ForwardingDos::Asked(Request request, Pass pass) {
  Passage passage(*this, request);
  passage.MustGoDown();
  return passage.CameBack(pass());
}

std::optional<DosResult> ForwardingDos::Before(const Request& /*request*/) { return std::nullopt; }

void ForwardingDos::After(const Request& /*request*/, Outcome /*outcome*/) noexcept {}

// --- Answered by their result -----------------------------------------------------------

DosResult ForwardingDos::Open(const std::string& path, Access access) {
  return Answered(
      {.kind = RequestKind::kOpen, .path = path, .value = static_cast<unsigned>(access)},
      [&] { return inner_.Open(path, access); });
}

DosResult ForwardingDos::Create(const std::string& path) {
  return Answered({.kind = RequestKind::kCreate, .path = path},
                  [&] { return inner_.Create(path); });
}

DosResult ForwardingDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  return Answered({.kind = RequestKind::kRead, .handle = handle, .size = buffer.size()},
                  [&] { return inner_.Read(handle, buffer); });
}

DosResult ForwardingDos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  // The bytes are described as a text view of the caller's buffer, not a copy. They may contain
  // zeros, so the length is given explicitly.
  return Answered({.kind = RequestKind::kWrite,
                   .handle = handle,
                   .size = bytes.size(),
                   .bytes = {reinterpret_cast<const char*>(bytes.data()), bytes.size()}},
                  [&] { return inner_.Write(handle, bytes); });
}

DosResult ForwardingDos::Close(Handle handle) {
  return Answered({.kind = RequestKind::kClose, .handle = handle},
                  [&] { return inner_.Close(handle); });
}

DosResult ForwardingDos::Rename(const std::string& old_path, const std::string& new_path) {
  return Answered({.kind = RequestKind::kRename, .path = old_path, .second_path = new_path},
                  [&] { return inner_.Rename(old_path, new_path); });
}

// --- Answered by whether they worked, or by a value --------------------------------------

bool ForwardingDos::AllocateChannelBlock() {
  Request request{.kind = RequestKind::kAllocateChannelBlock};
  Passage passage(*this, request);
  // The caller wants a bool, so a settlement of Failure(8) becomes false and nothing is allocated
  // underneath.
  if (const auto& settled = passage.Settlement()) return settled->ok();
  return passage.CameBack(inner_.AllocateChannelBlock());
}

bool ForwardingDos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  // Named so that the text outlives the passage, as the request only views it. Drive 3 is
  // described as "3".
  const std::string drive_text = std::to_string(drive);
  Request request{.kind = RequestKind::kGetCurrentDirectory, .path = drive_text};
  Passage passage(*this, request);
  if (const auto& settled = passage.Settlement()) {
    if (!settled->ok()) return false;
    // A request settled as a success still owes the caller a directory, so it is fetched from
    // underneath, its own verdict ignored. After hears kSettled, since CameBack is not called.
    static_cast<void>(inner_.GetCurrentDirectory(drive, directory));
    return true;
  }
  const bool got = inner_.GetCurrentDirectory(drive, directory);
  // The bool is turned into a DosResult so that After can tell a failure from a success.
  passage.CameBack(got ? DosResult::Success() : DosResult::Failure(kInvalidDrive));
  return got;
}

std::uint16_t ForwardingDos::GetExtendedError() {
  Request request{.kind = RequestKind::kGetExtendedError};
  Passage passage(*this, request);
  if (const auto& settled = passage.Settlement()) return settled->value;
  return passage.CameBack(inner_.GetExtendedError());
}

// --- Without an answer -------------------------------------------------------------------

void ForwardingDos::DiskReset() {
  Done({.kind = RequestKind::kDiskReset}, [&] { inner_.DiskReset(); });
}

void ForwardingDos::ConsoleOutput(std::uint8_t byte) {
  Done({.kind = RequestKind::kConsoleOutput, .size = 1, .bytes = ByteText(byte)},
       [&] { inner_.ConsoleOutput(byte); });
}

void ForwardingDos::SetBreakChecking(bool on) {
  Done({.kind = RequestKind::kSetBreakChecking, .value = on ? 1U : 0U},
       [&] { inner_.SetBreakChecking(on); });
}

void ForwardingDos::SetCursorShown(bool shown) {
  Done({.kind = RequestKind::kSetCursorShown, .value = shown ? 1U : 0U},
       [&] { inner_.SetCursorShown(shown); });
}

void ForwardingDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  Done({.kind = RequestKind::kSetVector, .value = number},
       [&] { inner_.SetVector(number, routine); });
}

void ForwardingDos::FreeChannelBlock() {
  Done({.kind = RequestKind::kFreeChannelBlock}, [&] { inner_.FreeChannelBlock(); });
}

void ForwardingDos::Pause() {
  Done({.kind = RequestKind::kPause}, [&] { inner_.Pause(); });
}

// --- Answered only underneath ------------------------------------------------------------

DosDate ForwardingDos::GetDate() {
  // A Before that does some work and returns nullopt, as for an injected interrupt, still lets the
  // date be read.
  return Asked({.kind = RequestKind::kGetDate}, [&] { return inner_.GetDate(); });
}

DosVersion ForwardingDos::GetVersion() {
  return Asked({.kind = RequestKind::kGetVersion}, [&] { return inner_.GetVersion(); });
}

DeviceInfo ForwardingDos::GetDeviceInfo(Handle handle) {
  return Asked({.kind = RequestKind::kGetDeviceInfo, .handle = handle},
               [&] { return inner_.GetDeviceInfo(handle); });
}

InterruptRoutine* ForwardingDos::GetVector(std::uint8_t number) {
  return Asked({.kind = RequestKind::kGetVector, .value = number},
               [&] { return inner_.GetVector(number); });
}

std::uint8_t ForwardingDos::FlushKeyboardAndWaitKey() {
  return Asked({.kind = RequestKind::kWaitKey}, [&] { return inner_.FlushKeyboardAndWaitKey(); });
}

std::uint8_t ForwardingDos::GetCurrentDrive() {
  return Asked({.kind = RequestKind::kGetCurrentDrive}, [&] { return inner_.GetCurrentDrive(); });
}

std::uint16_t ForwardingDos::GetLoadSegment() {
  return Asked({.kind = RequestKind::kGetLoadSegment}, [&] { return inner_.GetLoadSegment(); });
}

std::size_t ForwardingDos::GetTextSpaceSize() {
  return Asked({.kind = RequestKind::kGetTextSpaceSize}, [&] { return inner_.GetTextSpaceSize(); });
}

bool ForwardingDos::GetBreakChecking() {
  return Asked({.kind = RequestKind::kGetBreakChecking}, [&] { return inner_.GetBreakChecking(); });
}

bool ForwardingDos::GetCursorShown() {
  return Asked({.kind = RequestKind::kGetCursorShown}, [&] { return inner_.GetCursorShown(); });
}

bool ForwardingDos::HasDataSpace() {
  return Asked({.kind = RequestKind::kHasDataSpace}, [&] { return inner_.HasDataSpace(); });
}

void ForwardingDos::EndProgram(std::uint8_t exit_code) {
  Request request{.kind = RequestKind::kEndProgram, .value = exit_code};
  // If the inner end leaves by an exception, unwinding destroys the passage and After gets kLeft.
  const Passage passage(*this, request);
  passage.MustGoDown();
  inner_.EndProgram(exit_code);
  std::abort();  // the end underneath came back, against its promise
}

void ForwardingDos::EndProgramDos1() {
  Request request{.kind = RequestKind::kEndProgramDos1};
  const Passage passage(*this, request);
  passage.MustGoDown();
  inner_.EndProgramDos1();
  // abort() runs no destructors, so After is not called on this path.
  std::abort();
}

}  // namespace tambriol::platform
