#include "runtime/key_prompt.h"

#include "platform/dos_services.h"
#include "runtime/console_text.h"
#include "runtime/message_catalogue.h"

namespace tambriol::runtime {

void ShowKeyPrompt() {
  platform::DosServices& dos = platform::Dos();
  WriteConsole(CatalogueText(label::kLineEnd));
  WriteConsole(CatalogueText(label::kKeyPrompt));
  // The pause lets a key the user was already pressing when the report came be
  // discarded with the rest of the typed-ahead keys, instead of ending the wait.
  dos.Pause();
  static_cast<void>(dos.FlushKeyboardAndWaitKey());
  WriteConsole(CatalogueText(label::kLineEnd));
}

}  // namespace tambriol::runtime
