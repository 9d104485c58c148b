// The processor's faults on POSIX: SIGFPE, whose handler enters the routine of the
// matching vector.

#include "platform/processor_faults.h"

#include <signal.h>

#include <csignal>

namespace tambriol::platform {
namespace {

// One route a process: the stand-in's.
const InterruptVectors* routed_vectors = nullptr;
bool installed = false;
// The action before ours, for a fault that no routine takes.
struct sigaction action_before {};

// Integer division by zero is interrupt 00h; every other arithmetic fault stands
// for the overflow interrupt 04h.
void OnArithmeticFault(int signal, siginfo_t* info, void* /*context*/) {
  const std::uint8_t number =
      info != nullptr && info->si_code == FPE_INTDIV ? vector::kDivideError : vector::kOverflow;
  if (routed_vectors != nullptr) {
    if (InterruptRoutine* routine = (*routed_vectors)[number]; routine != nullptr) {
      routine->Enter(nullptr);
    }
  }
  // No routine, or one that came back: returning would only repeat the faulting
  // instruction, so the action from before ours (or the system's own) takes over.
  if (action_before.sa_handler == SIG_IGN || ::sigaction(signal, &action_before, nullptr) != 0) {
    std::signal(signal, SIG_DFL);
  }
  std::raise(signal);
}

}  // namespace

ProcessorFaultRoute::~ProcessorFaultRoute() {
  if (installed) {
    ::sigaction(SIGFPE, &action_before, nullptr);
    routed_vectors = nullptr;
    installed = false;
  }
}

// Once taken over, SIGFPE stays ours until the route goes: with both vectors empty
// again, the handler hands a fault to the action from before, which is what giving
// SIGFPE back would do, without a system call at the end of every run.
void ProcessorFaultRoute::Update() {
  if (Wanted() && !installed) {
    struct sigaction action {};
    action.sa_sigaction = OnArithmeticFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    routed_vectors = &vectors_;
    installed = ::sigaction(SIGFPE, &action, &action_before) == 0;
  }
}

}  // namespace tambriol::platform
