#pragma once
// Writing through a channel's buffer. Not for use outside files/.

#include "files/channel_table.h"

namespace tambriol::files {

// Writes out what the buffer holds, cutting the file first at the channel's first
// flush. A failure frees the channel before it is raised, so the close-all pass
// that the failure leads to does not meet it again.
void FlushBeforeClose(Channel& channel);

}  // namespace tambriol::files
