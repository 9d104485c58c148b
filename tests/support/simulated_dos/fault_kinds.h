#pragma once
// One fault of every kind a request can meet, each with a name for test output: what
// the fault sweeps and the whole-run fuzzer inject.

#include <ostream>
#include <vector>

#include "tests/support/simulated_dos/fault.h"

namespace tambriol::platform {

struct NamedFault {
  const char* name;
  Fault fault;
};

const std::vector<NamedFault>& EveryFaultKind();

// Names the fault in test output instead of dumping its bytes.
inline void PrintTo(const NamedFault& named, std::ostream* os) { *os << named.name; }

}  // namespace tambriol::platform
