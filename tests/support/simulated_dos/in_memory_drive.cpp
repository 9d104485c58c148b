/*
 * Holds a simulated drive C: in sorted maps and sets keyed by full path text, and answers file
 * requests from them. The set-up methods turn short names into full paths first, while the
 * requests look a path up exactly as the caller spelled it. Open and Create add an entry to the
 * handle table, Read and Write move that entry's position, and the closes remove it. Written bytes
 * wait in the entry until Close stores them, so a discarding close loses them and leaves the
 * stored file alone. Failures go through one helper, which also records the extended error.
 */
#include "tests/support/simulated_dos/in_memory_drive.h"

#include <algorithm>
#include <cstring>

namespace tambriol::platform {
namespace {

// MS-DOS starts a program with handles 0 to 4 already open on its standard devices, so the first
// file gets 5.
constexpr Handle kFirstHandle = 5;
constexpr std::string_view kRoot = "C:";

// The drive letter a path names, or C: (the only drive) when it names none.
char DriveOf(std::string_view path) { return path.size() >= 2 && path[1] == ':' ? path[0] : 'C'; }

// Brings a directory to the one form that directories_ stores: "\LOGS\OLD\" and "C:LOGS\OLD" both
// give "C:\LOGS\OLD", and "" or "\" gives "C:". A drive letter is dropped and C: put in its place.
std::string DirectoryPath(std::string_view directory) {
  // The drive goes first, or the backslash after it would not be at the front for the next loop to
  // strip.
  if (directory.size() >= 2 && directory[1] == ':') directory.remove_prefix(2);
  while (directory.starts_with('\\')) directory.remove_prefix(1);
  while (directory.ends_with('\\')) directory.remove_suffix(1);
  std::string full(kRoot);
  if (!directory.empty()) full += "\\" + std::string(directory);
  return full;
}

void SetMember(std::set<std::string>& set, const std::string& member, bool in) {
  if (in) {
    set.insert(member);
  } else {
    set.erase(member);
  }
}

}  // namespace

InMemoryDrive::InMemoryDrive() { directories_.insert(std::string(kRoot)); }

// --- The drive, as a test sets it up -------------------------------------------

void InMemoryDrive::SetCurrentDirectory(std::string_view directory) {
  const std::string full = DirectoryPath(directory);
  // Skips "C:" and the backslash after it: "C:\LOGS" is kept as "LOGS". The root has nothing after
  // "C:", so it is kept as "".
  current_directory_ = full.size() > kRoot.size() ? full.substr(kRoot.size() + 1) : "";
  MakeDirectories(full);
}

void InMemoryDrive::AddDirectory(std::string_view directory) {
  MakeDirectories(DirectoryPath(directory));
}

void InMemoryDrive::RemoveDirectory(std::string_view directory) {
  const std::string full = DirectoryPath(directory);
  // The closing backslash keeps a neighbour with the same beginning out of the match: removing
  // "C:\LOGS" must not touch "C:\LOGS2".
  const std::string inside = full + "\\";
  std::erase_if(directories_,
                [&](const std::string& path) { return path == full || path.starts_with(inside); });
  std::erase_if(files_, [&](const auto& file) { return file.first.starts_with(inside); });
}

void InMemoryDrive::SetFile(std::string_view name, std::string_view bytes) {
  const std::string full = FullPath(name);
  const auto slash = full.rfind('\\');
  if (slash != std::string::npos) MakeDirectories(full.substr(0, slash));
  // Only the contents are replaced. Read-only and held marks are stored apart by path, so they
  // stay on the file.
  files_[full] = std::string(bytes);
}

void InMemoryDrive::RemoveFile(std::string_view name) {
  const std::string full = FullPath(name);
  files_.erase(full);
  // The marks go too, or a file made later under the same name would inherit them.
  read_only_.erase(full);
  held_.erase(full);
}

// The mark does not need the file to exist: set on an absent name, it makes a later Create of that
// path fail.
void InMemoryDrive::SetReadOnly(std::string_view name, bool read_only) {
  SetMember(read_only_, FullPath(name), read_only);
}

void InMemoryDrive::SetHeldByAnotherProgram(std::string_view name, bool held) {
  SetMember(held_, FullPath(name), held);
}

std::optional<std::string> InMemoryDrive::File(std::string_view name) const {
  const auto found = files_.find(FullPath(name));
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

bool InMemoryDrive::Exists(std::string_view name) const { return files_.contains(FullPath(name)); }

std::vector<std::string> InMemoryDrive::FileNames() const {
  const std::string inside = CurrentDirectoryPath() + "\\";
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const auto& [path, bytes] : files_) {
    if (!path.starts_with(inside)) continue;
    std::string name = path.substr(inside.size());
    // A backslash left in the name means the file lies in a subdirectory. With "LOGS" current,
    // "C:\LOGS\A.TXT" gives "A.TXT" and "C:\LOGS\OLD\B.TXT" is passed over.
    if (name.find('\\') == std::string::npos) names.push_back(std::move(name));
  }
  return names;  // the map keeps them sorted
}

// Shows the stored contents: bytes written through a handle that is still open are missing until
// its close.
std::vector<std::pair<std::string, std::string>> InMemoryDrive::FilesWithBytes() const {
  const std::string inside = CurrentDirectoryPath() + "\\";
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(files_.size());
  for (const auto& [path, bytes] : files_) {
    if (!path.starts_with(inside)) continue;
    std::string name = path.substr(inside.size());
    if (name.find('\\') == std::string::npos) files.emplace_back(std::move(name), bytes);
  }
  return files;
}

// --- File requests -----------------------------------------------------------------

bool InMemoryDrive::GetCurrentDirectory(std::uint8_t drive, std::string& directory) {
  // Function 47h counts drives from 1, with 0 for the current one, so both 0 and 3 mean C:. On
  // failure the caller's string is left as it was.
  if ((drive != 0 && drive != 3) || directory_unavailable_) {
    Fail(kInvalidDrive);
    return false;
  }
  directory = current_directory_;
  return true;
}

// The order of the checks decides which error is reported when several apply: drive, directory,
// file, sharing, read-only mark, then handles.
DosResult InMemoryDrive::Open(const std::string& path, Access access) {
  if (const auto refused = Unreachable(path)) return *refused;
  if (!files_.contains(path)) return Fail(dos_error::kFileNotFound);
  if (held_.contains(path))
    return Fail(dos_error::kAccessDenied, extended_error::kSharingViolation);
  if (access == Access::kWriteOnly && read_only_.contains(path)) {
    return Fail(dos_error::kAccessDenied);
  }
  const auto handle = FreeHandle();
  if (!handle) return Fail(dos_error::kTooManyOpenFiles);
  // With no pending contents yet, a file opened for writing and closed without a write stays
  // unchanged.
  handles_[*handle] = OpenFile{path, access, 0, std::nullopt};
  return DosResult::Success(*handle);
}

DosResult InMemoryDrive::Create(const std::string& path) {
  if (const auto refused = Unreachable(path)) return *refused;
  if (held_.contains(path))
    return Fail(dos_error::kAccessDenied, extended_error::kSharingViolation);
  if (read_only_.contains(path)) return Fail(dos_error::kAccessDenied);
  const auto handle = FreeHandle();
  if (!handle) return Fail(dos_error::kTooManyOpenFiles);
  // The file is emptied here, not at the close, so it exists with no bytes even if its writes are
  // discarded later. It comes after every check, so a refused Create leaves an old file whole.
  files_[path].clear();
  handles_[*handle] = OpenFile{path, Access::kWriteOnly, 0, std::nullopt};
  return DosResult::Success(*handle);
}

DosResult InMemoryDrive::Read(Handle handle, std::span<std::uint8_t> buffer) {
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return Fail(dos_error::kInvalidHandle);
  OpenFile& file = open->second;
  if (file.access != Access::kReadOnly) return Fail(dos_error::kAccessDenied);
  // Looked up afresh at each read, so contents stored by another handle's close are seen. A file
  // that is gone reads as empty.
  const auto found = files_.find(file.path);
  const std::string_view bytes = found == files_.end() ? std::string_view() : found->second;
  // Capping the position keeps the subtraction below from wrapping if the file has shrunk. With 24
  // bytes stored and a buffer of 512, the first read returns 24 and the next returns 0, the end of
  // the file.
  const std::size_t start = std::min(file.position, bytes.size());
  const std::size_t count = std::min(buffer.size(), bytes.size() - start);
  // An empty file or buffer may give a null pointer, which memcpy must not get even for a count of
  // 0.
  if (count != 0) std::memcpy(buffer.data(), bytes.data() + start, count);
  file.position = start + count;
  return DosResult::Success(static_cast<std::uint16_t>(count));
}

DosResult InMemoryDrive::Write(Handle handle, std::span<const std::uint8_t> bytes) {
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return Fail(dos_error::kInvalidHandle);
  OpenFile& file = open->second;
  if (file.access != Access::kWriteOnly) return Fail(dos_error::kAccessDenied);
  // The first write starts from a copy of the stored file, so bytes beyond those overwritten
  // survive: "xy" written over "ABCDEF" gives "xyCDEF".
  if (!file.pending) {
    const auto found = files_.find(file.path);
    file.pending = found == files_.end() ? std::string() : found->second;
  }
  std::string& pending = *file.pending;
  // In MS-DOS a write of no bytes sets the file's length to the current position: after the "xy"
  // above, it cuts the contents to "xy".
  if (bytes.empty()) {
    pending.resize(file.position);
    return DosResult::Success(0);
  }
  if (pending.size() < file.position) pending.resize(file.position);
  // Only bytes that exist can be replaced, and the rest are appended. At position 4 of "ABCDEF",
  // writing "wxyz" replaces 2 bytes and gives "ABCDwxyz".
  const std::size_t overwritten = std::min(bytes.size(), pending.size() - file.position);
  pending.replace(file.position, overwritten, reinterpret_cast<const char*>(bytes.data()),
                  bytes.size());
  file.position += bytes.size();
  return DosResult::Success(static_cast<std::uint16_t>(bytes.size()));
}

DosResult InMemoryDrive::Close(Handle handle) {
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return Fail(dos_error::kInvalidHandle);
  // Nothing is stored if no write was made. When two handles wrote the same file, the later close
  // replaces the contents whole.
  if (open->second.pending) files_[open->second.path] = std::move(*open->second.pending);
  handles_.erase(open);
  return DosResult::Success();
}

DosResult InMemoryDrive::CloseDiscarding(Handle handle) {
  // Erasing the entry drops its pending contents with it.
  if (handles_.erase(handle) == 0) return Fail(dos_error::kInvalidHandle);
  return DosResult::Success();
}

DosResult InMemoryDrive::Rename(const std::string& old_path, const std::string& new_path) {
  // Checked before the drive itself, so a rename from C: to D: reports different devices, while
  // one within D: reports an invalid drive.
  if (DriveOf(old_path) != DriveOf(new_path)) return Fail(dos_error::kNotSameDevice);
  if (const auto refused = Unreachable(old_path)) return *refused;
  const auto old_file = files_.find(old_path);
  if (old_file == files_.end()) return Fail(dos_error::kFileNotFound);
  if (!ParentExists(new_path)) return Fail(dos_error::kPathNotFound);
  // An existing target is never replaced, so renaming a file to its own name is refused too.
  if (files_.contains(new_path) || directories_.contains(new_path)) {
    return Fail(dos_error::kAccessDenied);
  }
  // The bytes are moved out first, because erasing the entry destroys its string.
  std::string bytes = std::move(old_file->second);
  files_.erase(old_file);
  files_[new_path] = std::move(bytes);
  // The attributes go with the file.
  if (read_only_.erase(old_path) != 0) read_only_.insert(new_path);
  if (held_.erase(old_path) != 0) held_.insert(new_path);
  return DosResult::Success();
}

// --- Inner workings ------------------------------------------------------------------

std::string InMemoryDrive::FullPath(std::string_view name) const {
  // With "LOGS" current, "C:\A" stays as it is, "\A" becomes "C:\A" and "A" becomes "C:\LOGS\A".
  if (name.size() >= 2 && name[1] == ':') return std::string(name);
  if (name.starts_with('\\')) return std::string(kRoot) + std::string(name);
  return CurrentDirectoryPath() + "\\" + std::string(name);
}

std::string InMemoryDrive::CurrentDirectoryPath() const {
  return DirectoryPath(current_directory_);
}

bool InMemoryDrive::ParentExists(std::string_view full_path) const {
  const auto slash = full_path.rfind('\\');
  // "C:NAME" names a file in the current directory.
  if (slash == std::string_view::npos) return directories_.contains(CurrentDirectoryPath());
  // For "C:\A.TXT" this looks up "C:", the form in which the root is stored.
  return directories_.contains(std::string(full_path.substr(0, slash)));
}

void InMemoryDrive::MakeDirectories(std::string_view full_directory) {
  // Adds each parent in turn: "C:\LOGS\OLD" gives "C:" and "C:\LOGS" here, and the full path after
  // the loop.
  for (auto slash = full_directory.find('\\'); slash != std::string_view::npos;
       slash = full_directory.find('\\', slash + 1)) {
    directories_.insert(std::string(full_directory.substr(0, slash)));
  }
  directories_.insert(std::string(full_directory));
}

std::optional<Handle> InMemoryDrive::FreeHandle() const {
  if (static_cast<int>(handles_.size()) >= max_open_handles_) return std::nullopt;
  // The lowest free number is taken, as in MS-DOS: with 5, 6 and 7 open, closing 6 makes 6 the
  // next handle.
  for (Handle handle = kFirstHandle;; ++handle) {
    if (!handles_.contains(handle)) return handle;
  }
}

DosResult InMemoryDrive::Fail(std::uint16_t code, std::uint16_t extended) {
  // An extended code of 0 means that it equals the returned one. Success does not clear it, so the
  // last failure stays readable.
  extended_error_ = extended != 0 ? extended : code;
  return DosResult::Failure(code);
}

// Empty means that the path can be reached. A refusal has already been recorded as the extended
// error, so callers return it as it is.
std::optional<DosResult> InMemoryDrive::Unreachable(const std::string& path) {
  if (DriveOf(path) != 'C') return Fail(kInvalidDrive);
  if (!ParentExists(path)) return Fail(dos_error::kPathNotFound);
  return std::nullopt;
}

}  // namespace tambriol::platform
