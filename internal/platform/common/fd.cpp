/*
 * Closes an owned descriptor on destruction, on replacement or on request; a negative fd_ means
 * that none is held.
 */
#include "platform/common/fd.hpp"

#include <cerrno>
#include <unistd.h>

namespace platform::common {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, self-assignment would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

error::Result<void> Fd::close(std::string_view path) {
  if (fd_ < 0) return error::Ok();
  if (::close(release()) != 0) return error::SystemError("close", path, errno);
  return error::Ok();
}

}  // namespace platform::common
