#pragma once
// Resolved paths of drive C: as names relative to the working directory, and the
// places that symbolic links finally lead to.

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix_unique_fd.h"

namespace tambriol::platform {

// "C:\LOGS\X" as "LOGS/X"; "C:\" alone as "."; nullopt for any other drive.
std::optional<std::string> PathInWorkingDirectory(std::string_view resolved_path);

// Whether the directory that should hold the file a relative path names is missing
// (the base directory itself included, when it has been removed).
bool DirectoryOfPathMissing(int base_fd, const std::string& relative);

// The directory that holds a file and the file's name in it.
struct FileLocation {
  UniqueFd directory;  // readable where possible, so that it can be flushed
  std::string name;
  bool directory_flushable = false;
};

// Where the file that `relative` names really is, after every symbolic link on the
// way to it has been followed (the last one may lead to a file that does not exist
// yet). Returns 0, or errno.
int LocateFinalTarget(int base_fd, const std::string& relative, FileLocation& location);

}  // namespace tambriol::platform
