#include "app/rename.h"

#include <string>

#include "files/name_resolution.h"
#include "platform/dos_services.h"
#include "runtime/error_numbers.h"
#include "runtime/run_end.h"

namespace tambriol::app {
namespace {

using runtime::RaiseError;
namespace error = runtime::error;

// The resolved path of a rename argument, refused before any request reaches
// MS-DOS when it names a pattern rather than one file, or a file held open.
std::string CheckedPath(const runtime::Text& name) {
  std::string path = files::ResolveName(name);
  const std::string_view file_name = std::string_view(path).substr(path.rfind('\\') + 1);
  if (file_name.find_first_of("*?") != std::string_view::npos) RaiseError(error::kBadFileName);
  if (files::IsOpenPath(path)) RaiseError(error::kAlreadyOpen);
  return path;
}

runtime::ErrorNumber RenameFailure(std::uint16_t dos_code) {
  switch (dos_code) {
    case platform::dos_error::kFileNotFound:
      return error::kFileNotFound;
    case platform::dos_error::kPathNotFound:
      return error::kPathNotFound;
    case platform::dos_error::kAccessDenied:  // MS-DOS's answer when the new name exists
      return error::kFileAlreadyExists;
    case platform::dos_error::kNotSameDevice:
      return error::kRenameAcrossDisks;
    default:
      return error::kArgumentOutOfRange;
  }
}

}  // namespace

void Rename(const runtime::Text& old_name, const runtime::Text& new_name) {
  // The new name first, so a faulty archive name is reported before a missing log file.
  const std::string new_path = CheckedPath(new_name);
  const std::string old_path = CheckedPath(old_name);
  const platform::DosResult result = platform::Dos().Rename(old_path, new_path);
  if (!result.ok()) RaiseError(RenameFailure(result.error));
}

}  // namespace tambriol::app
