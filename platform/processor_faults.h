#pragma once
// The processor's divide-error (00h) and overflow (04h) interrupts, handed to the
// routine the program installed in the matching vector. The stand-in holds one route
// and tells it of every change of either vector; how the system's arithmetic faults
// are taken over and given back is each host's own (its processor_faults.cpp).

#include "platform/interrupt_vectors.h"

namespace tambriol::platform {

class ProcessorFaultRoute {
 public:
  explicit ProcessorFaultRoute(const InterruptVectors& vectors) : vectors_(vectors) {}
  // Gives back what was taken over.
  ~ProcessorFaultRoute();
  ProcessorFaultRoute(const ProcessorFaultRoute&) = delete;
  ProcessorFaultRoute& operator=(const ProcessorFaultRoute&) = delete;

  // To be called whenever vector 00h or 04h changed: the faults are taken over while
  // either holds a routine.
  void Update();

 private:
  [[nodiscard]] bool Wanted() const {
    return vectors_[vector::kDivideError] != nullptr || vectors_[vector::kOverflow] != nullptr;
  }

  const InterruptVectors& vectors_;
};

}  // namespace tambriol::platform
