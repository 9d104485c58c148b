#include "tests/support/simulated_run.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/run_end.h"
#include "runtime/start_up.h"

namespace tambriol::testing {
namespace {

// Converts a whole text with iconv(3); a byte that does not convert is a mistake in
// the test's expectation, so it throws rather than guess.
std::string Convert(std::string_view text, const char* to, const char* from) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    const int error = errno;
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to + " (" +
                             std::strerror(error) + ")");
  }
  std::string input(text);
  std::string output(input.size() * 4 + 16, '\0');
  char* in = input.data();
  std::size_t in_left = input.size();
  char* out = output.data();
  std::size_t out_left = output.size();
  const std::size_t done = iconv(converter, &in, &in_left, &out, &out_left);
  const int error = errno;
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) {
    throw std::invalid_argument(std::string("not convertible from ") + from + " to " + to +
                                " at byte " + std::to_string(input.size() - in_left) + " (errno " +
                                std::to_string(error) + ")");
  }
  output.resize(output.size() - out_left);
  return output;
}

// Installs `dos` and runs `program` until it ends the program; `returned` is the
// failure of a program that comes back instead.
RunOutcome RunToItsEnd(platform::SimulatedDos& dos, const std::function<void()>& program,
                       std::string_view returned) {
  platform::InstallDos(dos);
  // A machine may serve several runs in a row; each outcome holds its own run's bytes.
  const std::size_t console_before = dos.Console().size();
  const auto console = [&] { return dos.Console().substr(console_before); };
  try {
    program();
  } catch (const platform::ProgramEnded& ended) {
    return {ended.exit_code, ended.through_dos1_end, console()};
  }
  ADD_FAILURE() << returned;
  return {-1, false, console()};
}

}  // namespace

RunOutcome RunProgram(platform::SimulatedDos& dos, const std::function<void()>& body) {
  const auto program = [&] {
    runtime::StartUp();
    if (body) body();
    runtime::EndRun();
  };
  return RunToItsEnd(dos, program, "the run returned instead of ending the program");
}

RunOutcome RunEntryPoint(platform::SimulatedDos& dos, void (*entry)()) {
  return RunToItsEnd(dos, entry, "the program's entry returned instead of ending the program");
}

std::string Report(std::string_view text_utf8, std::string_view address) {
  return "\r\n" + ToShiftJis(text_utf8) + "\r\nmodule=TAMBRIOL at address " + std::string(address) +
         "\r\n";
}

std::string FromShiftJis(std::string_view bytes) { return Convert(bytes, "UTF-8", "CP932"); }

std::string ToShiftJis(std::string_view utf8) { return Convert(utf8, "CP932", "UTF-8"); }

}  // namespace tambriol::testing
