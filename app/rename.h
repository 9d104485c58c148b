#pragma once
// Giving the log file its archive name: one MS-DOS rename, never replacing a file.

#include "runtime/text.h"

namespace tambriol::app {

void Rename(const runtime::Text& old_name, const runtime::Text& new_name);

}  // namespace tambriol::app
