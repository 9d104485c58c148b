#include "tests/support/simulated_dos/request_record.h"

namespace tambriol::platform {

// Room for a whole run's requests, so that recording one seldom moves the others.
RecordingDos::RecordingDos(DosServices& inner) : ForwardingDos(inner) { requests_.reserve(128); }

std::optional<DosResult> RecordingDos::Before(const Request& request) {
  requests_.push_back(request);
  under_way_.push_back(requests_.size() - 1);
  return std::nullopt;
}

void RecordingDos::After(const Request& request, Outcome /*outcome*/) noexcept {
  requests_[under_way_.back()].result = request.result;
  under_way_.pop_back();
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

}  // namespace tambriol::platform
