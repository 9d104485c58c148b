/*
 * Passes each byte on as unsigned, so Shift-JIS bytes from 80h up keep their value.
 */
#include "runtime/console_text.h"

#include <cstdint>

#include "platform/dos_services.h"

namespace tambriol::runtime {

void WriteConsole(std::string_view bytes) {
  platform::DosServices& dos = platform::Dos();
  for (const char byte : bytes) dos.ConsoleOutput(static_cast<std::uint8_t>(byte));
}

}  // namespace tambriol::runtime
