#pragma once
// The fixed table of every text the program can show, as Shift-JIS bytes.

#include <span>
#include <string_view>

#include "runtime/error_numbers.h"

namespace tambriol::runtime {

// Keys of the same form as failure codes: group in the high byte, number in the low one.
namespace label {
inline constexpr FailureCode kKeyPrompt = 0x8007;
inline constexpr FailureCode kLineEnd = 0x8008;
inline constexpr FailureCode kModule = 0x800B;
inline constexpr FailureCode kAtAddress = 0x800C;
}  // namespace label

struct CatalogueEntry {
  FailureCode key;
  std::string_view text;  // Shift-JIS, written out exactly as stored
};

// Every entry, in key order.
std::span<const CatalogueEntry> Catalogue();

// The text stored under `key` exactly; empty when there is none.
std::string_view CatalogueText(FailureCode key);

// The text a failure report shows for `code`: a high byte of 0 reads as the
// run-time error group, and a code without a text of its own gets the text of 255.
std::string_view FailureText(FailureCode code);

}  // namespace tambriol::runtime
