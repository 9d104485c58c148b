#pragma once
// The text value: a byte string of 0 to 32,767 bytes, held by value, drawn from a
// fixed space for text values. Bytes are Shift-JIS.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tambriol::runtime {

class Text {
 public:
  static constexpr std::size_t kMaxLength = 32767;

  Text() = default;
  // Raises 5 past kMaxLength, 14 when the text space is exhausted.
  explicit Text(std::string_view bytes);
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text();

  [[nodiscard]] std::string_view bytes() const { return bytes_; }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  [[nodiscard]] std::uint8_t operator[](std::size_t index) const {
    return static_cast<std::uint8_t>(bytes_[index]);
  }

  // More bytes at the end; the same limits as joining. A run of bytes takes its space
  // at once, and fails exactly where appending them one by one would.
  void Append(std::uint8_t byte);
  void Append(std::string_view bytes);
  // Bytes from `start` (0-based) to the end; empty when start is past the end.
  [[nodiscard]] Text From(std::size_t start) const;
  // The last `count` bytes (all of them when the text is shorter).
  [[nodiscard]] Text Last(std::size_t count) const;
  // Whether the text begins with `prefix`, byte for byte.
  [[nodiscard]] bool StartsWith(std::string_view prefix) const;

  friend bool operator==(const Text& a, const Text& b) { return a.bytes_ == b.bytes_; }
  // Joining: raises 5 when the lengths add up to more than kMaxLength.
  friend Text operator+(const Text& a, const Text& b);

 private:
  std::string bytes_;
};

// The space for text values: its size is set at start-up from the platform, and
// every live text value holds its length of it.
namespace text_space {
void Reset(std::size_t capacity);
std::size_t Capacity();
std::size_t InUse();
}  // namespace text_space

}  // namespace tambriol::runtime
