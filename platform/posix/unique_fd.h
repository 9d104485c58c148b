#pragma once
// A file descriptor owned by one object, closed when that object goes away.

#include <utility>

#include "platform/posix/calls.h"

namespace tambriol::platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up to a caller that closes it itself (and checks the result).
  int Release() { return std::exchange(fd_, -1); }
  // Closing for cleanup only: a failure here has nothing left to report.
  void Reset() {
    if (fd_ >= 0) posix_calls.close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace tambriol::platform
