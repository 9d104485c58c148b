#include "runtime/call_site.h"

namespace tambriol::runtime {
namespace {

std::uint16_t current_offset = 0;
int depth = 0;

}  // namespace

CallSite::CallSite(std::uint16_t return_offset) {
  current_offset = return_offset;
  ++depth;
}

// The offset outlives the call, so that a fault in the run sequence's own code
// between two calls names the place after the last one.
CallSite::~CallSite() { --depth; }

std::uint16_t CurrentReturnOffset() { return current_offset; }

bool InsideOperation() { return depth > 0; }

void ResetCallSites() {
  current_offset = 0;
  depth = 0;
}

}  // namespace tambriol::runtime
