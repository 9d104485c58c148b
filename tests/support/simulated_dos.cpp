/*
 * Wraps the record around the fault injection and registers it as the injection's listener.
 */
#include "tests/support/simulated_dos.h"

namespace tambriol::platform {

SimulatedDos::SimulatedDos() : RecordingDos(injection) { injection.SetListener(this); }

}  // namespace tambriol::platform
