/*
 * Turns the processor's divide-error and overflow interrupts into run-time errors. Start-up puts
 * both routines in their vectors; entering one calls RaiseError, which does not return, so neither
 * gives back an interrupt answer.
 */
#include "runtime/processor_interrupts.h"

#include "runtime/call_site.h"
#include "runtime/run_end.h"

namespace tambriol::runtime {
namespace {

class DivideErrorHandler final : public platform::InterruptRoutine {
 public:
  platform::InterruptAnswer Enter(const platform::CriticalError* /*critical*/) override {
    RaiseError(error::kDivisionByZero);
  }
};

class OverflowHandler final : public platform::InterruptRoutine {
 public:
  platform::InterruptAnswer Enter(const platform::CriticalError* /*critical*/) override {
    // An overflow inside an operation is an argument outside its range.
    RaiseError(InsideOperation() ? error::kArgumentOutOfRange : error::kOverflow);
  }
};

}  // namespace

platform::InterruptRoutine& DivideErrorRoutine() {
  // Static, so that the address start-up puts in the vector outlives this call.
  static DivideErrorHandler handler;
  return handler;
}

platform::InterruptRoutine& OverflowRoutine() {
  static OverflowHandler handler;
  return handler;
}

}  // namespace tambriol::runtime
