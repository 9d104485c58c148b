#include "platform/posix_processor_faults.h"

#include <csignal>

namespace tambriol::platform {
namespace {

const InterruptVectors* routed_vectors = nullptr;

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
  // instruction, so the system's own action ends the process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

ProcessorFaultRoute::ProcessorFaultRoute(const InterruptVectors& vectors) : vectors_(vectors) {}

ProcessorFaultRoute::~ProcessorFaultRoute() {
  if (installed_) {
    ::sigaction(SIGFPE, &saved_, nullptr);
    routed_vectors = nullptr;
  }
}

void ProcessorFaultRoute::Update() {
  const bool wanted =
      vectors_[vector::kDivideError] != nullptr || vectors_[vector::kOverflow] != nullptr;
  if (wanted && !installed_) {
    struct sigaction action {};
    action.sa_sigaction = OnArithmeticFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    routed_vectors = &vectors_;
    installed_ = ::sigaction(SIGFPE, &action, &saved_) == 0;
  } else if (!wanted && installed_) {
    ::sigaction(SIGFPE, &saved_, nullptr);
    routed_vectors = nullptr;
    installed_ = false;
  }
}

}  // namespace tambriol::platform
