#include "platform/dos_services.h"

#include <cstdlib>

namespace tambriol::platform {
namespace {
DosServices* installed = nullptr;
}  // namespace

DosServices& Dos() {
  // A program that runs without a machine installed is a programming fault.
  if (installed == nullptr) std::abort();
  return *installed;
}

void InstallDos(DosServices& services) { installed = &services; }

}  // namespace tambriol::platform
