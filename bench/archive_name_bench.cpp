// Figures for the number reader and the decimal text, over the kinds of input a
// state file can hold: short counters, exponents, radix forms and long digit runs.

#include <benchmark/benchmark.h>

#include <string>

#include "app/number_reader.h"
#include "app/number_text.h"
#include "runtime/text.h"
#include "tests/support/simulated_dos.h"
#include "tests/support/simulated_run.h"

namespace {

using tambriol::app::NumberText;
using tambriol::app::ReadNumber;

// Text values need a running program, so each figure is taken inside one run.
template <typename Body>
void InsideRun(Body&& body) {
  tambriol::platform::SimulatedDos dos;
  dos.SetConsole(false, false);
  tambriol::testing::RunProgram(dos, body);
}

void ReadNumberOf(benchmark::State& state, const std::string& text) {
  InsideRun([&] {
    const tambriol::runtime::Text input(text);
    for (auto _ : state) benchmark::DoNotOptimize(ReadNumber(input));
  });
}

void NumberTextOf(benchmark::State& state, float value) {
  InsideRun([&] {
    for (auto _ : state) benchmark::DoNotOptimize(NumberText(value));
  });
}

BENCHMARK_CAPTURE(ReadNumberOf, counter, std::string("004"));
BENCHMARK_CAPTURE(ReadNumberOf, exponent, std::string("-1.2345678E-12"));
BENCHMARK_CAPTURE(ReadNumberOf, hexadecimal, std::string("&HFFFF"));
BENCHMARK_CAPTURE(ReadNumberOf, full_width, std::string("\x82\x50\x82\x51\x82\x52"));
BENCHMARK_CAPTURE(ReadNumberOf, window_of_digits, std::string(255, '7'));

BENCHMARK_CAPTURE(NumberTextOf, counter, 5.0F);
BENCHMARK_CAPTURE(NumberTextOf, fraction, 1234.5678F);
BENCHMARK_CAPTURE(NumberTextOf, exponent, 16777216.0F);
BENCHMARK_CAPTURE(NumberTextOf, smallest, 1.17549435e-38F);

}  // namespace
