/*
 * Builds the shared state on first use; StartUp overwrites it in place.
 */
#include "runtime/run_state.h"

namespace tambriol::runtime {

RunState& State() {
  static RunState state;
  return state;
}

}  // namespace tambriol::runtime
