#pragma once
// Finishing, on Windows, what a run cut short after its rename of the log left undone
// (roll_forward.h): the new state file it made ready replaces the old one when it is
// a plain file of one name found where it was looked for, owned as this run's own new
// files are, no live run holds it (it is opened without sharing), the state file is
// still the one it was made from, and the archive it records exists. It is removed
// only when that archive is certainly missing (not found); a replacing that fails
// leaves it for a later run.

#include <string>

#include "platform/win32_api.h"
#include "platform/win32_unique_handle.h"

namespace tambriol::platform {

// `state`: the state file at `path` (its final path), just opened. True when `state`
// was let go so that the file could be replaced: it must be opened again.
bool RollForward(const std::wstring& path, UniqueHandle& state);

}  // namespace tambriol::platform
