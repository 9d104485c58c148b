#pragma once
// The processor's divide-error (00h) and overflow (04h) interrupts on POSIX: SIGFPE,
// handed to the routine the program installed in the matching vector.

#include <signal.h>

#include "platform/interrupt_vectors.h"

namespace tambriol::platform {

class ProcessorFaultRoute {
 public:
  explicit ProcessorFaultRoute(const InterruptVectors& vectors);
  // Puts back the SIGFPE action that was there before.
  ~ProcessorFaultRoute();
  ProcessorFaultRoute(const ProcessorFaultRoute&) = delete;
  ProcessorFaultRoute& operator=(const ProcessorFaultRoute&) = delete;

  // To be called whenever vector 00h or 04h changed: SIGFPE is taken over when
  // either holds a routine; a fault while both are empty gets the action from before.
  void Update();

 private:
  const InterruptVectors& vectors_;
  bool installed_ = false;
};

}  // namespace tambriol::platform
