#include "tests/support/simulated_dos/request_record.h"

#include <cstdlib>

namespace tambriol::platform {
// Room for a whole run's requests, so that the record is not moved as it grows.
RecordingDos::RecordingDos(DosServices& inner) : inner_(inner) { requests_.reserve(128); }

RecordingDos::UnderWay::UnderWay(RecordingDos& record, RequestKind kind)
    : record_(record), at_(record.requests_.size()) {
  record_.requests_.emplace_back().kind = kind;
  record_.under_way_.push_back(at_);
}

RecordingDos::UnderWay::~UnderWay() { record_.under_way_.pop_back(); }

DosResult RecordingDos::UnderWay::Finish(DosResult result) {
  record_.requests_[at_].result = result;
  return result;
}

void RecordingDos::OnFault(std::string_view fired) {
  if (under_way_.empty()) return;  // an interrupt outside any request
  Request& request = requests_[under_way_.back()];
  request.fault = true;
  request.fired = std::string(fired);
}

std::vector<std::string> RecordingDos::Describe(const std::set<RequestKind>& kinds) const {
  std::vector<std::string> lines;
  for (const Request& request : requests_) {
    if (kinds.contains(request.kind)) lines.push_back(request.Describe());
  }
  return lines;
}

std::vector<std::string> RecordingDos::FileRequests() const {
  return Describe({RequestKind::kOpen, RequestKind::kCreate, RequestKind::kRead,
                   RequestKind::kWrite, RequestKind::kClose, RequestKind::kRename});
}

std::set<Handle> RecordingDos::HandlesLeftOpen() const {
  std::set<Handle> open;
  for (const Request& request : requests_) {
    const bool opening = request.kind == RequestKind::kOpen || request.kind == RequestKind::kCreate;
    if (opening && request.result.ok() && !request.fault) open.insert(request.result.value);
    if (request.kind == RequestKind::kClose) open.erase(request.handle);
  }
  return open;
}

// --- File requests: their outcomes are kept ---------------------------------------------

bool RecordingDos::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  UnderWay request(*this, RequestKind::kGetCurrentDirectory);
  request->path = std::to_string(drive);
  const bool got = inner_.GetCurrentDirectory(drive, directory);
  request.Finish(got ? DosResult::Success() : DosResult::Failure(kInvalidDrive));
  return got;
}

DosResult RecordingDos::Open(const std::string& path, Access access) {
  UnderWay request(*this, RequestKind::kOpen);
  request->path = path;
  request->value = static_cast<unsigned>(access);
  return request.Finish(inner_.Open(path, access));
}

DosResult RecordingDos::Create(const std::string& path) {
  UnderWay request(*this, RequestKind::kCreate);
  request->path = path;
  return request.Finish(inner_.Create(path));
}

DosResult RecordingDos::Read(Handle handle, std::span<std::uint8_t> buffer) {
  UnderWay request(*this, RequestKind::kRead);
  request->handle = handle;
  request->size = buffer.size();
  return request.Finish(inner_.Read(handle, buffer));
}

DosResult RecordingDos::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  UnderWay request(*this, RequestKind::kWrite);
  request->handle = handle;
  request->size = bytes.size();
  request->bytes.assign(bytes.begin(), bytes.end());
  return request.Finish(inner_.Write(handle, bytes));
}

DosResult RecordingDos::Close(Handle handle) {
  UnderWay request(*this, RequestKind::kClose);
  request->handle = handle;
  return request.Finish(inner_.Close(handle));
}

DosResult RecordingDos::Rename(const std::string& old_path, const std::string& new_path) {
  UnderWay request(*this, RequestKind::kRename);
  request->path = old_path;
  request->second_path = new_path;
  return request.Finish(inner_.Rename(old_path, new_path));
}

// --- The rest: recorded as asked ------------------------------------------------------------

std::uint16_t RecordingDos::GetExtendedError() {
  const UnderWay request(*this, RequestKind::kGetExtendedError);
  return inner_.GetExtendedError();
}

DosVersion RecordingDos::GetVersion() {
  const UnderWay request(*this, RequestKind::kGetVersion);
  return inner_.GetVersion();
}

std::uint8_t RecordingDos::GetCurrentDrive() {
  const UnderWay request(*this, RequestKind::kGetCurrentDrive);
  return inner_.GetCurrentDrive();
}

DosDate RecordingDos::GetDate() {
  const UnderWay request(*this, RequestKind::kGetDate);
  return inner_.GetDate();
}

void RecordingDos::ConsoleOutput(std::uint8_t byte) {
  UnderWay request(*this, RequestKind::kConsoleOutput);
  request->bytes.push_back(static_cast<char>(byte));
  inner_.ConsoleOutput(byte);
}

std::uint8_t RecordingDos::FlushKeyboardAndWaitKey() {
  const UnderWay request(*this, RequestKind::kWaitKey);
  return inner_.FlushKeyboardAndWaitKey();
}

bool RecordingDos::GetBreakChecking() {
  const UnderWay request(*this, RequestKind::kGetBreakChecking);
  return inner_.GetBreakChecking();
}

void RecordingDos::SetBreakChecking(bool on) {
  UnderWay request(*this, RequestKind::kSetBreakChecking);
  request->value = on ? 1U : 0U;
  inner_.SetBreakChecking(on);
}

void RecordingDos::DiskReset() {
  const UnderWay request(*this, RequestKind::kDiskReset);
  inner_.DiskReset();
}

InterruptRoutine* RecordingDos::GetVector(std::uint8_t number) {
  UnderWay request(*this, RequestKind::kGetVector);
  request->value = number;
  return inner_.GetVector(number);
}

void RecordingDos::SetVector(std::uint8_t number, InterruptRoutine* routine) {
  UnderWay request(*this, RequestKind::kSetVector);
  request->value = number;
  inner_.SetVector(number, routine);
}

DeviceInfo RecordingDos::GetDeviceInfo(Handle handle) {
  UnderWay request(*this, RequestKind::kGetDeviceInfo);
  request->handle = handle;
  return inner_.GetDeviceInfo(handle);
}

void RecordingDos::EndProgram(std::uint8_t exit_code) {
  UnderWay request(*this, RequestKind::kEndProgram);
  request->value = exit_code;
  inner_.EndProgram(exit_code);
  std::abort();  // the end underneath came back, against its promise
}

void RecordingDos::EndProgramDos1() {
  const UnderWay request(*this, RequestKind::kEndProgramDos1);
  inner_.EndProgramDos1();
  std::abort();
}

void RecordingDos::Pause() {
  const UnderWay request(*this, RequestKind::kPause);
  inner_.Pause();
}

bool RecordingDos::GetCursorShown() {
  const UnderWay request(*this, RequestKind::kGetCursorShown);
  return inner_.GetCursorShown();
}

void RecordingDos::SetCursorShown(bool shown) {
  UnderWay request(*this, RequestKind::kSetCursorShown);
  request->value = shown ? 1U : 0U;
  inner_.SetCursorShown(shown);
}

std::uint16_t RecordingDos::GetLoadSegment() {
  const UnderWay request(*this, RequestKind::kGetLoadSegment);
  return inner_.GetLoadSegment();
}

bool RecordingDos::HasDataSpace() {
  const UnderWay request(*this, RequestKind::kHasDataSpace);
  return inner_.HasDataSpace();
}

bool RecordingDos::AllocateChannelBlock() {
  const UnderWay request(*this, RequestKind::kAllocateChannelBlock);
  return inner_.AllocateChannelBlock();
}

void RecordingDos::FreeChannelBlock() {
  const UnderWay request(*this, RequestKind::kFreeChannelBlock);
  inner_.FreeChannelBlock();
}

std::size_t RecordingDos::GetTextSpaceSize() {
  const UnderWay request(*this, RequestKind::kGetTextSpaceSize);
  return inner_.GetTextSpaceSize();
}

}  // namespace tambriol::platform
