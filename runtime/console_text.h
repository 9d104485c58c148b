#pragma once
// Text to standard output the way the report and the prompt need it.

#include <string_view>

namespace tambriol::runtime {

// One console request per byte, unbuffered, so that whatever reached the screen
// before a fault stays there.
void WriteConsole(std::string_view bytes);

}  // namespace tambriol::runtime
