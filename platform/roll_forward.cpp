/*
 * Derives name bits from a state file's identity, and reads from a state file's bytes the archive
 * name they record. Neither keeps any state, so a later run gets the same answers from the same
 * input.
 */
#include "platform/roll_forward.h"

namespace tambriol::platform {
namespace {

// One step of a 64-bit mix, so that nearby identities give unrelated names.
std::uint64_t Mixed(std::uint64_t bits) {
  bits ^= bits >> 30;
  bits *= 0xBF58476D1CE4E5B9ULL;
  bits ^= bits >> 27;
  bits *= 0x94D049BB133111EBULL;
  return bits ^ (bits >> 31);
}

bool Plain(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '.' || c == '/' || c == '\\') return false;
  }
  return !text.empty();
}

}  // namespace

std::uint64_t PreparedNameBits(std::uint64_t device, std::uint64_t file, std::uint64_t size,
                               std::int64_t seconds, std::int64_t nanoseconds) {
  std::uint64_t bits = 0x7A6D6272696F6CULL;
  for (const std::uint64_t part : {device, file, size, static_cast<std::uint64_t>(seconds),
                                   static_cast<std::uint64_t>(nanoseconds)}) {
    // Mixing after each part makes the order count too; another order would miss names that
    // earlier runs gave.
    bits = Mixed(bits ^ part);
  }
  return bits;
}

std::optional<std::string> ArchiveNameOfState(std::string_view bytes) {
  constexpr std::string_view kDate = "DATE=";
  constexpr std::string_view kNumber = "\r\nNUM=";
  constexpr std::string_view kEnd = "\r\n";
  if (!bytes.starts_with(kDate) || !bytes.ends_with(kEnd)) return std::nullopt;
  // The two markers cannot overlap, so at least seven bytes are here and the length cannot wrap.
  const std::string_view body =
      bytes.substr(kDate.size(), bytes.size() - kDate.size() - kEnd.size());
  // "DATE=0501", "NUM=7" splits into "0501" and "7", giving "0501.7".
  const std::size_t split = body.find(kNumber);
  if (split == std::string_view::npos) return std::nullopt;
  const std::string_view date = body.substr(0, split);
  const std::string_view number = body.substr(split + kNumber.size());
  if (!Plain(date) || !Plain(number)) return std::nullopt;
  return std::string(date) + "." + std::string(number);
}

}  // namespace tambriol::platform
