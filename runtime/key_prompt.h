#pragma once
// The prompt after a failure report at the console: it keeps the report on the
// screen until the user has read it.

namespace tambriol::runtime {

// Shows the prompt, pauses, discards the keys typed so far and waits for one more.
void ShowKeyPrompt();

}  // namespace tambriol::runtime
