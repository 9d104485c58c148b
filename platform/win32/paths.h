#pragma once
// Resolved paths of drive C: as Win32 paths below the directory in which the
// program started. Every path is in the \\?\ form, so that no length limit and no
// reserved device name (CON, NUL ...) applies below that directory, whatever its
// depth and whatever characters its own name holds.

#include <string>
#include <string_view>

namespace tambriol::platform {

// The working directory as it is now, in the \\?\ form and without a trailing "\";
// empty when it cannot be had.
std::wstring StartDirectory();

struct MappedPath {
  enum class Kind { kOnDriveC, kOtherDrive, kUnusable } kind = Kind::kUnusable;
  std::wstring path;  // kOnDriveC only
};

// "C:\LOGS\X" as start\LOGS\X; "C:\" alone as the start directory itself. Points
// and double points are taken as MS-DOS takes them, the root's parent being the
// root. Bytes are Shift-JIS: a name that does not convert is unusable.
MappedPath MapResolvedPath(const std::wstring& start, std::string_view resolved_path);

// Whether `path` names an existing directory.
bool IsDirectory(const std::wstring& path);

}  // namespace tambriol::platform
