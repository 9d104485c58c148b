#pragma once
// Whether the console is attached: standard output and standard input both the
// console, as function 44h describes them. The answer cannot change while the program
// runs, and only a failed run's key prompt needs it, so it is asked for then, once.

namespace tambriol::runtime {

bool ConsoleAttached();

}  // namespace tambriol::runtime
