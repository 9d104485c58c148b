// The program's entry point: the stand-in for MS-DOS on this system, then the module TAMBRIOL.

#include <cstdio>
#include <cstring>

#include "app/run_sequence.h"
#include "platform/native_dos.h"

#ifndef TAMBRIOL_VERSION
#error "TAMBRIOL_VERSION must name the package version"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: tambriol\n"
    "       tambriol --help | --version\n"
    "\n"
    "Run in a log directory, renames the file CONSOLE to today's archive name\n"
    "(yy-mm-dd.nnn) and records that name in the state file TAMBRIOL.INI, which\n"
    "must exist (a file holding only CR LF is a valid start). A good run prints\n"
    "nothing and exits 0; a failed run prints a report in Shift-JIS and exits with\n"
    "its error number. Any other arguments are ignored.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "See tambriol(1) for the state file, the reports and the systemd timer.\n";

constexpr const char* kVersion = "tambriol " TAMBRIOL_VERSION "\n";

// Exactly one argument, exactly one of the two words: every other command line is
// ignored as the original ignores it, so that callers keep the run they get.
const char* InformationFor(int argc, char** argv) {
  if (argc != 2) return nullptr;
  if (std::strcmp(argv[1], "--help") == 0) return kUsage;
  if (std::strcmp(argv[1], "--version") == 0) return kVersion;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Before start-up, so that asking for help touches no file and no console state.
  if (const char* text = InformationFor(argc, argv)) {
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  static tambriol::platform::NativeDos dos;
  tambriol::platform::InstallDos(dos);
  tambriol::app::RunTambriol();
}
