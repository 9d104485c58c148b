#pragma once
// Finishing, on Windows, what a run cut short after its rename of the log left undone
// (roll_forward.h): the new state file it made ready replaces the old one when it is
// owned as this run's own new files are, has one name, no live run holds it (it is
// opened without sharing), the state file is still the one it was made from, and the
// archive it records exists; otherwise it is removed when it is owned so.

#include <string>

#include "platform/win32_api.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {

// `state`: the state file at `path` (its final path), just opened. True when `state`
// was let go so that the file could be replaced: it must be opened again.
bool RollForward(const std::wstring& path, UniqueHandle& state);

}  // namespace tambriol::platform
