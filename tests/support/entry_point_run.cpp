/*
 * Runs an entry function on the given simulated DOS and turns the ProgramEnded it throws into a
 * RunOutcome; a plain return fails the test.
 */
#include <gtest/gtest.h>

#include "tests/support/simulated_run.h"

namespace tambriol::testing {

RunOutcome RunEntryPoint(platform::SimulatedDos& dos, void (*entry)()) {
  platform::InstallDos(dos);
  try {
    entry();
  } catch (const platform::ProgramEnded& end) {
    return {end.exit_code, end.through_dos1_end, dos.Console()};
  }
  ADD_FAILURE() << "the program's entry returned instead of ending the program";
  return {};
}

}  // namespace tambriol::testing
