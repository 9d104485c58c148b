// The program's entry point: the stand-in for MS-DOS on this system, then the module TAMBRIOL.

#include "app/run_sequence.h"
#include "platform/native_dos.h"

int main() {
  static tambriol::platform::NativeDos dos;
  tambriol::platform::InstallDos(dos);
  tambriol::app::RunTambriol();
}
