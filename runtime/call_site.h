#pragma once
// The code address of a failure: where the run sequence would have gone on had
// the failing operation returned. The run sequence names that place at each call.

#include <cstdint>
#include <utility>

namespace tambriol::runtime {

// Marks the span of one call of the run sequence; `return_offset` is the offset
// of the place right after the call, unique for each call.
class CallSite {
 public:
  explicit CallSite(std::uint16_t return_offset);
  ~CallSite();
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;
};

// Runs `operation` as the call of the run sequence that returns to `return_offset`.
template <typename Operation>
decltype(auto) Call(std::uint16_t return_offset, Operation&& operation) {
  const CallSite site(return_offset);
  return std::forward<Operation>(operation)();
}

// The offset of the call under way, or of the last one when none is.
std::uint16_t CurrentReturnOffset();
// True while an operation called by the run sequence is running.
bool InsideOperation();
// For StartUp: forgets the calls of an earlier run in this process.
void ResetCallSites();

}  // namespace tambriol::runtime
