#pragma once
// Texts kept for views that must outlast the strings they were made from: the record's
// copies of its requests' paths and bytes. The texts sit in blocks that never move, the
// first inside the store itself, so a run's texts seldom cost an allocation and a view
// lasts as long as the store.

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tambriol::platform {

class TextStore {
 public:
  TextStore() = default;
  // The views point into this store: a copy would point into the original.
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  ~TextStore() = default;

  // A copy of `text` ("" for an empty one).
  std::string_view Keep(std::string_view text);
  // `text` (kept here) followed by `more`: in place when `text` is the last kept and
  // its block has room, else copied on.
  std::string_view Extend(std::string_view text, std::string_view more);

 private:
  static constexpr std::size_t kBlockSize = 2048;

  // Room for `size` bytes, in the current block or a new one.
  char* Room(std::size_t size);

  std::array<char, kBlockSize> first_{};
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = first_.data();
  std::size_t left_ = kBlockSize;
};

}  // namespace tambriol::platform
