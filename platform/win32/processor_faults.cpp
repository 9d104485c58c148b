#include "platform/win32/processor_faults.h"

namespace tambriol::platform {
namespace {

// The x64 floating-point unit reports SSE faults under these two codes.
constexpr DWORD kFloatMultipleFaults = 0xC00002B4;
constexpr DWORD kFloatMultipleTraps = 0xC00002B5;

const InterruptVectors* routed_vectors = nullptr;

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

Win32ProcessorFaultRoute::Win32ProcessorFaultRoute(const InterruptVectors& vectors)
    : vectors_(vectors) {}

Win32ProcessorFaultRoute::~Win32ProcessorFaultRoute() {
  if (handler_ != nullptr) {
    ::RemoveVectoredExceptionHandler(handler_);
    routed_vectors = nullptr;
  }
}

void Win32ProcessorFaultRoute::Update() {
  const bool wanted =
      vectors_[vector::kDivideError] != nullptr || vectors_[vector::kOverflow] != nullptr;
  if (wanted && handler_ == nullptr) {
    routed_vectors = &vectors_;
    handler_ = ::AddVectoredExceptionHandler(1, OnException);
  } else if (!wanted && handler_ != nullptr) {
    ::RemoveVectoredExceptionHandler(handler_);
    handler_ = nullptr;
    routed_vectors = nullptr;
  }
}

}  // namespace tambriol::platform
