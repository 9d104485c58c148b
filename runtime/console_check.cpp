#include "runtime/console_check.h"

#include "platform/dos_services.h"
#include "runtime/run_state.h"

namespace tambriol::runtime {
namespace {

constexpr platform::Handle kStandardInput = 0;
constexpr platform::Handle kStandardOutput = 1;

// A file, or a device other than the console (NUL, a printer), is not the console.
bool IsConsole(const platform::DeviceInfo& info) {
  return info.character_device && (info.console_input || info.console_output);
}

}  // namespace

bool ConsoleAttached() {
  RunState& state = State();
  if (!state.console_attached) {
    platform::DosServices& dos = platform::Dos();
    const bool output = IsConsole(dos.GetDeviceInfo(kStandardOutput));
    const bool input = IsConsole(dos.GetDeviceInfo(kStandardInput));
    state.console_attached = output && input;
  }
  return *state.console_attached;
}

}  // namespace tambriol::runtime
