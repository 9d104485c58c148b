#pragma once
// Closing channels: the two hooks the run's end calls. Not for use outside files/.

namespace tambriol::files {

// Closes every open channel as CloseChannel does. Registered as the close-all hook.
void CloseAllChannels();

// Closes the handle of the request under way, ignoring the result, and frees its
// channel. Registered as the abandon hook of the run's end.
void AbandonRequest();

}  // namespace tambriol::files
