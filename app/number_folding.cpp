#include "app/number_folding.h"

#include <cstdint>

namespace tambriol::app {
namespace {

bool IsLeadByte(std::uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// The full-width characters of row 81h and 82h that stand for an ASCII character.
// The full-width comma (8143h) and closing quotation mark (8168h) are left out on
// purpose: they end a number instead of reading as "," or a quote.
char FoldDoubleByte(std::uint8_t lead, std::uint8_t trail) {
  if (lead == 0x81) {
    switch (trail) {
      case 0x40:
        return ' ';
      case 0x44:
        return '.';
      case 0x7B:
        return '+';
      case 0x7C:
        return '-';
      case 0x95:
        return '&';
      case 0x93:
        return '%';
      case 0x49:
        return '!';
      case 0x94:
        return '#';
      default:
        return kUnreadable;
    }
  }
  if (lead == 0x82) {
    if (trail >= 0x4F && trail <= 0x58) return static_cast<char>('0' + (trail - 0x4F));
    if (trail >= 0x60 && trail <= 0x79) return static_cast<char>('A' + (trail - 0x60));
    if (trail >= 0x81 && trail <= 0x9A) return static_cast<char>('A' + (trail - 0x81));
  }
  return kUnreadable;
}

char RaiseCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsLeadingBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

std::string FoldForReading(std::string_view bytes) {
  std::string folded;
  bool leading = true;
  std::size_t at = 0;
  while (at < bytes.size() && folded.size() < kReadWindow) {
    const auto byte = static_cast<std::uint8_t>(bytes[at]);
    char c = RaiseCase(static_cast<char>(byte));
    if (IsLeadByte(byte)) {
      // A lead byte cut off by the end of the text is a character that ends the number.
      c = at + 1 < bytes.size() ? FoldDoubleByte(byte, static_cast<std::uint8_t>(bytes[at + 1]))
                                : kUnreadable;
      at += 2;
    } else {
      at += 1;
    }
    if (leading && IsLeadingBlank(c)) continue;
    leading = false;
    if (c == ',') break;
    folded.push_back(c);
  }
  return folded;
}

}  // namespace tambriol::app
