#pragma once
// What the runtime keeps for the length of one run: the failure codes, the console
// flags, the registered hooks and the settings that start-up saved to put back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/dos_services.h"
#include "runtime/error_numbers.h"
#include "runtime/run_end.h"

namespace tambriol::runtime {

// The console's own interrupt vectors that start-up saves and the end puts back.
inline constexpr std::array<std::uint8_t, 9> kConsoleVectors = {0x06, 0x09, 0x0A, 0x83, 0xC0,
                                                                0xC5, 0xEE, 0xEF, 0xF0};
// F0h, the last of them, is the console's only under DOS major versions below this.
inline constexpr std::uint8_t kConsoleVectorF0UntilDosMajor = 10;

struct SavedVectors {
  platform::InterruptRoutine* divide_error = nullptr;
  platform::InterruptRoutine* overflow = nullptr;
  platform::InterruptRoutine* critical_error = nullptr;
};

struct SavedConsole {
  std::array<platform::InterruptRoutine*, kConsoleVectors.size()> vectors{};
  std::size_t vector_count = 0;  // F0h is left out under DOS 10 and later
  bool cursor_shown = true;
};

struct RunState {
  FailureCode last_failure = 0;
  // The failure that decides the exit status when the end meets further ones.
  std::optional<FailureCode> first_failure;
  // As start-up found it; the critical-error handling asks MS-DOS only what it must.
  platform::DosVersion dos_version;
  // Whether standard input and output are both the console: decided once, when
  // first needed (ConsoleAttached in console_check.h).
  std::optional<bool> console_attached;
  CloseAllProcedure close_all = nullptr;
  AbandonProcedure abandon_request = nullptr;
  bool critical_reentry = false;
  // Each is filled only once start-up has taken it, so that an end during start-up
  // puts back exactly what had been changed.
  std::optional<SavedVectors> vectors;
  std::optional<SavedConsole> console;
  std::optional<bool> break_checking;
};

// The one run of this process (tests run many in turn; StartUp clears it).
RunState& State();

}  // namespace tambriol::runtime
