// The program's entry point: the POSIX stand-in for MS-DOS, then the module TAMBRIOL.

#include "app/run_sequence.h"
#include "platform/posix_dos.h"

int main() {
  static tambriol::platform::PosixDos dos;
  tambriol::platform::InstallDos(dos);
  tambriol::app::RunTambriol();
}
