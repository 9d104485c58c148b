#pragma once
// Runs program code on a simulated MS-DOS the way the entry point would: StartUp,
// the body, EndRun; and reports how the program ended instead of ending the test.

#include <functional>
#include <string>

#include "tests/support/simulated_dos.h"

namespace tambriol::testing {

struct RunOutcome {
  int exit_code = -1;
  bool through_dos1_end = false;
  std::string console;  // the bytes written to standard output during this run
};

// Installs `dos` as the machine, clears what an earlier run left in the process,
// then runs StartUp, `body` and EndRun. `body` may end the run itself.
RunOutcome RunProgram(platform::SimulatedDos& dos, const std::function<void()>& body = {});

// Installs `dos` and runs a whole program entry (one that calls StartUp itself
// and never returns), reporting how it ended.
RunOutcome RunEntryPoint(platform::SimulatedDos& dos, void (*entry)());

// The failure report of a run-time error, as the bytes the console gets, with
// the code address given: "\r\n" text "\r\nmodule=TAMBRIOL at address SSSS:OOOO\r\n".
std::string Report(std::string_view text_utf8, std::string_view address);

// Shift-JIS bytes to UTF-8 and back (code page 932), for readable expectations.
std::string FromShiftJis(std::string_view bytes);
std::string ToShiftJis(std::string_view utf8);

}  // namespace tambriol::testing
