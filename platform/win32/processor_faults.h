#pragma once
// The processor's divide-error (00h) and overflow (04h) interrupts on Windows: the
// arithmetic exceptions, handed to the routine the program installed in the
// matching vector before any frame's own handler sees them.

#include <cstdint>

#include "platform/interrupt_vectors.h"
#include "platform/win32/api.h"

namespace tambriol::platform {

// Which vector an exception code stands for: 00h for integer division by zero,
// 04h for every other arithmetic exception; false for the rest.
bool ArithmeticVector(DWORD exception_code, std::uint8_t& number);

class Win32ProcessorFaultRoute {
 public:
  explicit Win32ProcessorFaultRoute(const InterruptVectors& vectors);
  // Removes the handler, if it is still installed.
  ~Win32ProcessorFaultRoute();
  Win32ProcessorFaultRoute(const Win32ProcessorFaultRoute&) = delete;
  Win32ProcessorFaultRoute& operator=(const Win32ProcessorFaultRoute&) = delete;

  // To be called whenever vector 00h or 04h changed: the exceptions are taken over
  // while either holds a routine, and given back when both are empty again.
  void Update();

 private:
  const InterruptVectors& vectors_;
  void* handler_ = nullptr;
};

}  // namespace tambriol::platform
