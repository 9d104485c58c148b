// The processor's faults on Windows: the arithmetic exceptions, whose vectored
// handler enters the routine of the matching vector before any frame's own handler
// sees them.

#include "platform/win32/processor_faults.h"

#include "platform/processor_faults.h"

namespace tambriol::platform {
namespace {

// The x64 floating-point unit reports SSE faults under these two codes.
constexpr DWORD kFloatMultipleFaults = 0xC00002B4;
constexpr DWORD kFloatMultipleTraps = 0xC00002B5;

// One route a process: the stand-in's.
const InterruptVectors* routed_vectors = nullptr;
void* handler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
  std::uint8_t number = 0;
  if (routed_vectors == nullptr || exception == nullptr || exception->ExceptionRecord == nullptr ||
      !ArithmeticVector(exception->ExceptionRecord->ExceptionCode, number)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (InterruptRoutine* routine = (*routed_vectors)[number]; routine != nullptr) {
    routine->Enter(nullptr);
  }
  // No routine, or one that came back: going on would only repeat the faulting
  // instruction, so the system's own handling ends the process.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool ArithmeticVector(DWORD exception_code, std::uint8_t& number) {
  switch (exception_code) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      number = vector::kDivideError;
      return true;
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case kFloatMultipleFaults:
    case kFloatMultipleTraps:
      number = vector::kOverflow;
      return true;
    default:
      return false;
  }
}

ProcessorFaultRoute::~ProcessorFaultRoute() {
  if (handler != nullptr) {
    ::RemoveVectoredExceptionHandler(handler);
    handler = nullptr;
    routed_vectors = nullptr;
  }
}

// Given back as soon as both vectors are empty again.
void ProcessorFaultRoute::Update() {
  const bool wanted = Wanted();
  if (wanted && handler == nullptr) {
    routed_vectors = &vectors_;
    handler = ::AddVectoredExceptionHandler(1, OnException);
  } else if (!wanted && handler != nullptr) {
    ::RemoveVectoredExceptionHandler(handler);
    handler = nullptr;
    routed_vectors = nullptr;
  }
}

}  // namespace tambriol::platform
