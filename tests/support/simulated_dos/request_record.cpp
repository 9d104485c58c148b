/*
 * Keeps a list of the requests that pass through the hooks, in the order they were made, with
 * consecutive console outputs joined into one entry. Before adds an entry and pushes its index on
 * under_way_; After stores the result at the top index and pops it, so a nested request ends
 * before the one around it. OnFault marks the entry at the top while it is still under way.
 */
#include "tests/support/simulated_dos/request_record.h"

#include <utility>

namespace tambriol::platform {

// Room for a whole run's requests, a report's console output counting as one, so that
// recording seldom moves them; and for the requests that routines nest.
RecordingDos::RecordingDos(DosServices& inner) : ForwardingDos(inner) {
  requests_.reserve(128);
  under_way_.reserve(8);
}

bool RecordingDos::ExtendsConsoleRun() const {
  if (requests_.empty()) return false;
  const Request& last = requests_.back();
  // An output made while the last one is still going down gets its own entry, so that each keeps
  // its own mark.
  const bool last_under_way = !under_way_.empty() && under_way_.back() == requests_.size() - 1;
  return last.kind == RequestKind::kConsoleOutput && !last.fault && !last_under_way;
}

void RecordingDos::ExtendConsoleRun(std::string_view byte) {
  Request& run = requests_.back();
  // The run must take the view that Extend returns, as the old one ends before the new byte.
  run.bytes = texts_.Extend(run.bytes, byte);
  run.size += 1;
}

void RecordingDos::ConsoleOutput(std::uint8_t byte) {
  if (!ExtendsConsoleRun()) {
    ForwardingDos::ConsoleOutput(byte);
    return;
  }
  // A byte that joins a run skips the hooks and does their bookkeeping here. The index is pushed
  // before the call so that OnFault can find the run.
  ExtendConsoleRun(ByteText(byte));
  under_way_.push_back(requests_.size() - 1);
  Inner().ConsoleOutput(byte);
  under_way_.pop_back();
}

std::optional<DosResult> RecordingDos::Before(const Request& request) {
  if (request.kind == RequestKind::kConsoleOutput && ExtendsConsoleRun()) {
    ExtendConsoleRun(request.bytes);
  } else {
    Request& entry = requests_.emplace_back(request);
    entry.path = texts_.Keep(request.path);
    entry.second_path = texts_.Keep(request.second_path);
    entry.bytes = texts_.Keep(request.bytes);
  }
  // An index, not a pointer, because nested requests may grow the vector and move its entries.
  under_way_.push_back(requests_.size() - 1);
  return std::nullopt;
}

void RecordingDos::After(const Request& request, Outcome /*outcome*/) noexcept {
  requests_[under_way_.back()].result = request.result;
  under_way_.pop_back();
}

void RecordingDos::OnFault(std::string_view fired) {
  if (under_way_.empty()) return;  // an interrupt outside any request
  Request* request = &requests_[under_way_.back()];
  // A console output that joined a run is split off it, so that the mark is its own.
  if (request->kind == RequestKind::kConsoleOutput && request->size > 1) {
    // With a fault on the second byte of "0D 0A", the run shrinks to "0D" and a new entry holds
    // "0A" with the mark.
    const std::string_view byte = request->bytes.substr(request->bytes.size() - 1);
    request->bytes.remove_suffix(1);
    request->size -= 1;
    Request single{.kind = RequestKind::kConsoleOutput, .size = 1, .bytes = texts_.Keep(byte)};
    requests_.push_back(single);
    // The request under way is now the new entry, so the index must follow it. The pointer is
    // taken again because the push may have moved the entries.
    under_way_.back() = requests_.size() - 1;
    request = &requests_.back();
  }
  request->fault = true;
  request->fired = texts_.Keep(fired);
}

std::vector<std::string> RecordingDos::Describe(const std::set<RequestKind>& kinds) const {
  std::vector<std::string> lines;
  for (const Request& request : requests_) {
    if (!kinds.contains(request.kind)) continue;
    for (std::string& line : request.DescribeEach()) lines.push_back(std::move(line));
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
    // Going through in order handles reuse: 5 opened, closed and opened again is still open at the
    // end. A close removes its handle whatever its result.
    if (opening && request.result.ok() && !request.fault) open.insert(request.result.value);
    if (request.kind == RequestKind::kClose) open.erase(request.handle);
  }
  return open;
}

}  // namespace tambriol::platform
