// The processor's divide-error and overflow interrupts end the run with a report.

#include "runtime/processor_interrupts.h"

#include <gtest/gtest.h>

#include "runtime/call_site.h"
#include "runtime/run_end.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace tambriol::runtime {
namespace {

using platform::SimulatedDos;

// Divide error gives 11 in either place, but overflow depends on it: 6 in the program's own code,
// 5 while a Call is still running.
TEST(ProcessorInterruptsTest, RaiseTheirNumberByWhereTheyStrike) {
  struct Case {
    std::uint8_t interrupt;
    bool inside_operation;
    const char* text;
  };
  constexpr Case kCases[] = {
      {0x00, false, "0 で除算しました(ERR=11)"},
      {0x00, true, "0 で除算しました(ERR=11)"},
      {0x04, false, "計算結果がオーバーフローしました(ERR=6)"},
      {0x04, true, "引数が許される範囲ではありません(ERR=5)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << +c.interrupt << (c.inside_operation ? " inside" : ""));
    SimulatedDos dos;
    dos.SetConsole(false, false);
    const auto outcome = testing::RunProgram(dos, [&] {
      // Leaves 0040 as the last call address, which the outside cases must report. The inside
      // cases replace it with 0B05.
      Call(0x0040, [] {});
      if (c.inside_operation) {
        Call(0x0B05, [&] { dos.FireInterrupt(c.interrupt); });
      } else {
        // The run sequence's own code after its last call returned to 0040h.
        dos.FireInterrupt(c.interrupt);
      }
    });
    EXPECT_EQ(outcome.console,
              testing::Report(c.text, c.inside_operation ? "1A2F:0B05" : "1A2F:0040"));
  }
}

TEST(ProcessorInterruptsTest, OverflowDuringARequestOfAnOperation) {
  SimulatedDos dos;
  dos.SetConsole(false, false);
  // Here the overflow strikes while a DOS request is being served, not directly in the callback.
  // It still counts as inside the operation because Call(0x0200) has not returned, so the result
  // is the argument error and not kOverflow.
  dos.InjectAtKind(platform::RequestKind::kGetDate, 1, platform::Fault::Interrupt(0x04));
  const auto outcome = testing::RunProgram(
      dos, [] { Call(0x0200, [] { static_cast<void>(platform::Dos().GetDate()); }); });
  EXPECT_EQ(outcome.exit_code, error::kArgumentOutOfRange);
}

}  // namespace
}  // namespace tambriol::runtime
