#pragma once
// A system resource (a descriptor, a handle) owned by one object and closed when that
// object goes away, on any host. `Traits` gives the resource's type, its value for
// none, whether a value is a resource, and how it is closed.

#include <utility>

namespace tambriol::platform {

template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(UniqueResource&& other) noexcept
      : value_(std::exchange(other.value_, Traits::kNone)) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      Reset();
      value_ = std::exchange(other.value_, Traits::kNone);
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  [[nodiscard]] Value get() const { return value_; }
  [[nodiscard]] bool valid() const { return Traits::Valid(value_); }
  // Gives the resource up to a caller that closes it itself (and checks the result).
  Value Release() { return std::exchange(value_, Traits::kNone); }
  // Closing for cleanup only: a failure here has nothing left to report.
  void Reset() {
    if (valid()) Traits::Close(value_);
    value_ = Traits::kNone;
  }

 private:
  Value value_ = Traits::kNone;
};

}  // namespace tambriol::platform
