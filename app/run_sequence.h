#pragma once
// The module TAMBRIOL: start-up, the nine steps of one run, and the end.

namespace tambriol::app {

// Never returns: every run ends through EndRun or RaiseError.
[[noreturn]] void RunTambriol();

}  // namespace tambriol::app
