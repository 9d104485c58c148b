#pragma once
// What the number reader looks at: the text's characters folded to single bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tambriol::app {

// Stands for every character that has no single-byte form the reader can use.
inline constexpr char kUnreadable = '\0';
// The reader looks at no more characters than this after the leading blanks.
inline constexpr std::size_t kReadWindow = 255;

// One byte per character of `bytes` (Shift-JIS): full-width characters with an
// ASCII form become it, every other double-byte character kUnreadable, lower-case
// letters upper case. Blanks at the front are dropped; the result holds at most
// kReadWindow characters and stops before the first ",".
std::string FoldForReading(std::string_view bytes);

}  // namespace tambriol::app
