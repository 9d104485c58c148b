#include "runtime/termination.h"

#include <cstdlib>

#include "platform/dos_services.h"
#include "runtime/console_check.h"
#include "runtime/error_numbers.h"
#include "runtime/key_prompt.h"

namespace tambriol::runtime {
namespace {

void PutBackConsole(platform::DosServices& dos, const SavedConsole& console) {
  for (std::size_t i = 0; i < console.vector_count; ++i) {
    dos.SetVector(kConsoleVectors[i], console.vectors[i]);
  }
  dos.SetCursorShown(console.cursor_shown);
}

void PutBackVectors(platform::DosServices& dos, const SavedVectors& vectors) {
  dos.SetVector(platform::vector::kDivideError, vectors.divide_error);
  dos.SetVector(platform::vector::kOverflow, vectors.overflow);
  dos.SetVector(platform::vector::kCriticalError, vectors.critical_error);
}

}  // namespace

std::uint8_t ExitStatus(const RunState& state) {
  if (!state.first_failure.has_value()) return 0;
  const FailureCode first = *state.first_failure;
  if (IsStartUpFailure(first)) return 1;
  const auto number = static_cast<std::uint8_t>(first & 0xFF);
  // A failure must never look like success to whoever runs the program.
  return number != 0 ? number : error::kUndefined;
}

void RunTermination() {
  RunState& state = State();
  platform::DosServices& dos = platform::Dos();

  // A channel that fails here is freed before its failure is raised, and that
  // failure comes back through this sequence, which then no longer meets it.
  if (state.close_all != nullptr) state.close_all();

  // A start-up failure has no prompt: the console flags are not yet known.
  if (!IsStartUpFailure(state.last_failure) && state.last_failure != 0 && ConsoleAttached()) {
    ShowKeyPrompt();
  }
  // Only what start-up got as far as saving is put back.
  if (state.console.has_value()) PutBackConsole(dos, *state.console);
  if (state.break_checking.has_value()) dos.SetBreakChecking(*state.break_checking);
  if (state.vectors.has_value()) PutBackVectors(dos, *state.vectors);

  dos.EndProgram(ExitStatus(state));
  // Not reached; should a stand-in's end of program ever come back, nothing may go on.
  std::abort();
}

}  // namespace tambriol::runtime
