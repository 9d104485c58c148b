#include "runtime/start_up.h"

#include "platform/dos_services.h"
#include "runtime/call_site.h"
#include "runtime/critical_error.h"
#include "runtime/error_numbers.h"
#include "runtime/processor_interrupts.h"
#include "runtime/run_end.h"
#include "runtime/run_state.h"
#include "runtime/text.h"

namespace tambriol::runtime {
namespace {

constexpr unsigned kLowestSupportedDos = 0x020A;  // 2.10
void TakeOverVectors(platform::DosServices& dos, RunState& state) {
  state.vectors = SavedVectors{
      .divide_error = dos.GetVector(platform::vector::kDivideError),
      .overflow = dos.GetVector(platform::vector::kOverflow),
      .critical_error = dos.GetVector(platform::vector::kCriticalError),
  };
  dos.SetVector(platform::vector::kDivideError, &DivideErrorRoutine());
  dos.SetVector(platform::vector::kOverflow, &OverflowRoutine());
  // From here on MS-DOS never asks the user to abort, retry or ignore.
  dos.SetVector(platform::vector::kCriticalError, &CriticalErrorRoutine());
}

void SaveConsole(platform::DosServices& dos, const platform::DosVersion& version, RunState& state) {
  SavedConsole console;
  console.vector_count = version.major < kConsoleVectorF0UntilDosMajor ? kConsoleVectors.size()
                                                                       : kConsoleVectors.size() - 1;
  for (std::size_t i = 0; i < console.vector_count; ++i) {
    console.vectors[i] = dos.GetVector(kConsoleVectors[i]);
  }
  console.cursor_shown = dos.GetCursorShown();
  state.console = console;
}

}  // namespace

void StartUp() {
  // Tests run many programs in one process: nothing of an earlier run may leak in.
  RunState& state = State();
  state = RunState{};
  ResetCallSites();
  text_space::Reset(0);

  platform::DosServices& dos = platform::Dos();
  const platform::DosVersion version = dos.GetVersion();
  state.dos_version = version;
  // DOS 1 has no function 4Ch: leave at once, its own way, saying nothing.
  if (version.major < 2) dos.EndProgramDos1();
  // Checked before any setting is changed, so there is nothing to put back.
  if (version.word() < kLowestSupportedDos) RaiseError(startup_failure::kDosTooOld);

  TakeOverVectors(dos, state);
  SaveConsole(dos, version, state);

  if (!dos.HasDataSpace()) RaiseError(startup_failure::kOutOfMemory);
  text_space::Reset(dos.GetTextSpaceSize());

  state.break_checking = dos.GetBreakChecking();
  dos.SetBreakChecking(false);
}

}  // namespace tambriol::runtime
