#pragma once

#include "platform/error/error.hpp"

#include <string_view>

namespace platform::common {

// A move-only owner of a file descriptor. close() reports failure; the
// destructor closes silently and is only a safety net for early returns.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; nothing to do when none is held. Linux releases
  // the descriptor even when close reports an error, so it is released
  // either way and never closed twice. Failure: "close P: reason", path
  // being what the caller names.
  error::Result<void> close(std::string_view path);

 private:
  int fd_ = -1;
};

}  // namespace platform::common
