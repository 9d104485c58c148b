#pragma once
// The first step of every run: the start-up checks and the settings taken over.

namespace tambriol::runtime {

// Start-up checks, saved settings, console flags and handlers. Returns only when
// every check passes; also clears what an earlier run in this process left.
void StartUp();

}  // namespace tambriol::runtime
