#pragma once
// Turning a file name into the drive-qualified, upper-cased path that every
// MS-DOS file request is given.

#include <string>
#include <string_view>

#include "runtime/text.h"

namespace tambriol::files {

inline constexpr std::size_t kMaxResolvedPath = 129;
// Characters no file name may hold, beside the control bytes.
inline constexpr std::string_view kRefusedCharacters = "\"+,:;<=>[]|";

// Raises 64 for a name that cannot be a path, 68 when the drive's current
// directory cannot be had.
std::string ResolveName(const runtime::Text& name);

// True when an open file channel was opened under `resolved_path`.
bool IsOpenPath(std::string_view resolved_path);

}  // namespace tambriol::files
