/*
 * Builds a full path from a name in one pass: first the drive, then that drive's current directory
 * unless the name starts at the root, then the name's own bytes, checked and upper-cased. With
 * WORK current on drive B, "b:data.txt" becomes "B:\WORK\DATA.TXT". Open channels keep the result,
 * and IsOpenPath compares against it byte for byte.
 */
#include "files/name_resolution.h"

#include <cstdint>
#include <string_view>

#include "files/channel_table.h"
#include "platform/dos_services.h"
#include "runtime/run_end.h"

namespace tambriol::files {
namespace {

// The first bytes of double-byte characters in Shift-JIS.
bool IsLeadByte(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsSeparator(std::uint8_t byte) { return byte == '\\' || byte == '/'; }

char UpperCase(std::uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 'a' + 'A');
  return static_cast<char>(byte);
}

[[noreturn]] void RefuseName() { runtime::RaiseError(runtime::error::kBadFileName); }

// Appends bytes of the name, refusing the character that would overrun the path.
void AppendChecked(std::string& path, std::string_view bytes) {
  // The length counts the drive and directory already put in front, so a short name can still be
  // refused in a deep directory.
  if (path.size() + bytes.size() > kMaxResolvedPath) RefuseName();
  path += bytes;
}

// Where the last component begins. The second byte of a double-byte character may
// look like "\"; it separates nothing.
std::size_t FileNameStart(const runtime::Text& name, std::size_t from) {
  std::size_t start = from;
  for (std::size_t at = from; at < name.size(); ++at) {
    if (IsLeadByte(name[at])) {
      ++at;
    } else if (IsSeparator(name[at])) {
      start = at + 1;
    }
  }
  return start;
}

}  // namespace

std::string ResolveName(const runtime::Text& name) {
  auto& dos = platform::Dos();
  std::size_t next = 0;

  char drive_letter = 0;
  if (name.size() >= 2 && name[1] == ':') {
    drive_letter = UpperCase(name[0]);
    next = 2;
  } else {
    drive_letter = static_cast<char>('A' + dos.GetCurrentDrive());
  }
  std::string path{drive_letter, ':'};

  if (next >= name.size() || !IsSeparator(name[next])) {
    std::string directory;
    // 47h numbers the drives from 1 for A:; 0 would mean the current one.
    const bool known_drive = drive_letter >= 'A' && drive_letter <= 'Z';
    // The letter is tested first, which keeps the drive number between 1 and 26.
    if (!known_drive ||
        !dos.GetCurrentDirectory(static_cast<std::uint8_t>(drive_letter - 'A' + 1), directory)) {
      runtime::RaiseError(runtime::error::kDeviceUnavailable);
    }
    path += '\\';
    path += directory;
    // The root comes back as an empty directory, and its "\" is already there.
    if (!directory.empty()) path += '\\';
  }

  const std::size_t file_name_start = FileNameStart(name, next);
  bool point_in_file_name = false;
  while (next < name.size()) {
    const std::uint8_t byte = name[next];
    // Both bytes are copied as they are, since the second may look like a small letter or a
    // refused character. A lead byte that ends the name has no partner and is handled as a single
    // byte.
    if (IsLeadByte(byte) && next + 1 < name.size()) {
      AppendChecked(path, name.bytes().substr(next, 2));
      next += 2;
      continue;
    }
    // The drive's colon was skipped above, so a colon met here is a second one and is refused.
    if (byte < 0x20 || kRefusedCharacters.find(static_cast<char>(byte)) != std::string_view::npos) {
      RefuseName();
    }
    // Points before the last component are not counted: "..\A.TXT" passes, "A.B.C" does not.
    if (byte == '.' && next >= file_name_start) {
      if (point_in_file_name) RefuseName();
      point_in_file_name = true;
    }
    const char appended = UpperCase(byte);
    AppendChecked(path, std::string_view(&appended, 1));
    ++next;
  }
  return path;
}

bool IsOpenPath(std::string_view resolved_path) {
  return FindChannelByPath(resolved_path) != nullptr;
}

}  // namespace tambriol::files
