#pragma once
// Resolved paths of drive C: as names relative to the working directory.

#include <optional>
#include <string>
#include <string_view>

namespace tambriol::platform {

// "C:\LOGS\X" as "LOGS/X"; "C:\" alone as "."; nullopt for any other drive.
std::optional<std::string> PathInWorkingDirectory(std::string_view resolved_path);

// Whether the directory that should hold the file a relative path names is missing
// (the base directory itself included, when it has been removed).
bool DirectoryOfPathMissing(int base_fd, const std::string& relative);

struct SplitName {
  std::string directory;  // empty: the base directory itself
  std::string name;
};
SplitName SplitPath(const std::string& path);

}  // namespace tambriol::platform
