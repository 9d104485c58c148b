#include "runtime/text.h"

#include <algorithm>
#include <string>

#include "runtime/run_end.h"

namespace tambriol::runtime {
namespace {

std::size_t capacity = 0;
std::size_t in_use = 0;

// Takes `size` bytes of the text space, or ends the run when they are not left.
void Reserve(std::size_t size) {
  if (size > capacity - in_use) RaiseError(error::kOutOfTextSpace);
  in_use += size;
}

// Never below zero: a text value that outlived an earlier run of this process
// (the space is reset at each start) gives back nothing it no longer holds.
void Release(std::size_t size) { in_use -= std::min(size, in_use); }

void CheckLength(std::size_t size) {
  if (size > Text::kMaxLength) RaiseError(error::kArgumentOutOfRange);
}

}  // namespace

namespace text_space {

void Reset(std::size_t new_capacity) {
  capacity = new_capacity;
  in_use = 0;
}

std::size_t Capacity() { return capacity; }

std::size_t InUse() { return in_use; }

}  // namespace text_space

// The length limit is checked before the space, so a text too long for any value
// raises 5 even when the space is nearly full.
Text::Text(std::string_view bytes) {
  CheckLength(bytes.size());
  Reserve(bytes.size());
  bytes_.assign(bytes);
}

Text::Text(const Text& other) {
  Reserve(other.size());
  bytes_ = other.bytes_;
}

Text::Text(Text&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

Text& Text::operator=(const Text& other) {
  if (this == &other) return *this;
  // The value being replaced gives its space to the new one.
  if (other.size() > size()) {
    Reserve(other.size() - size());
  } else {
    Release(size() - other.size());
  }
  bytes_ = other.bytes_;
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this == &other) return *this;
  Release(size());
  bytes_ = std::move(other.bytes_);
  other.bytes_.clear();
  return *this;
}

Text::~Text() { Release(size()); }

void Text::Append(std::uint8_t byte) {
  CheckLength(size() + 1);
  Reserve(1);
  bytes_.push_back(static_cast<char>(byte));
}

void Text::Append(std::string_view bytes) {
  CheckLength(size() + bytes.size());
  Reserve(bytes.size());
  bytes_.append(bytes);
}

Text Text::From(std::size_t start) const {
  if (start >= size()) return Text();
  return Text(bytes().substr(start));
}

Text Text::Last(std::size_t count) const {
  return Text(bytes().substr(size() - std::min(count, size())));
}

bool Text::StartsWith(std::string_view prefix) const { return bytes().starts_with(prefix); }

Text operator+(const Text& a, const Text& b) {
  CheckLength(a.size() + b.size());
  std::string joined;
  joined.reserve(a.size() + b.size());
  joined.append(a.bytes_).append(b.bytes_);
  return Text(joined);
}

}  // namespace tambriol::runtime
