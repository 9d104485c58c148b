/*
 * Hands out character space from the front of a current block and starts another when a request
 * does not fit. Full blocks stay in place, so earlier views remain valid.
 */
#include "tests/support/simulated_dos/text_store.h"

#include <algorithm>

namespace tambriol::platform {

char* TextStore::Room(std::size_t size) {
  if (size > left_) {
    // With 100 bytes left, a request for 300 opens a 2048-byte block and abandons the 100; a
    // request for 5000 gets a block of exactly 5000.
    const std::size_t block_size = std::max(size, kBlockSize);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
    free_ = blocks_.back().get();
    left_ = block_size;
  }
  char* room = free_;
  free_ += size;
  left_ -= size;
  return room;
}

std::string_view TextStore::Keep(std::string_view text) {
  if (text.empty()) return {};
  char* room = Room(text.size());
  std::copy(text.begin(), text.end(), room);
  return {room, text.size()};
}

std::string_view TextStore::Extend(std::string_view text, std::string_view more) {
  // Room() cannot switch blocks after this check, so the new bytes land directly behind the text.
  if (text.data() + text.size() == free_ && more.size() <= left_) {
    std::copy(more.begin(), more.end(), Room(more.size()));
    return {text.data(), text.size() + more.size()};
  }
  char* room = Room(text.size() + more.size());
  std::copy(more.begin(), more.end(), std::copy(text.begin(), text.end(), room));
  return {room, text.size() + more.size()};
}

}  // namespace tambriol::platform
