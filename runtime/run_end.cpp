#include "runtime/run_end.h"

#include "runtime/failure_report.h"
#include "runtime/run_state.h"
#include "runtime/termination.h"

namespace tambriol::runtime {

void RaiseError(FailureCode code) {
  RunState& state = State();
  state.last_failure = code;
  if (!state.first_failure.has_value()) state.first_failure = code;
  // What the failing operation held needs no dropping here: its channel stays with
  // the channel layer (open, for the close-all hook, or already freed by it), and
  // its temporary text values go when the program ends.
  WriteFailureReport(code);
  RunTermination();
}

void EndRun() {
  State().last_failure = 0;
  RunTermination();
}

void RegisterCloseAll(CloseAllProcedure procedure) { State().close_all = procedure; }

void RegisterAbandonRequest(AbandonProcedure procedure) { State().abandon_request = procedure; }

}  // namespace tambriol::runtime
