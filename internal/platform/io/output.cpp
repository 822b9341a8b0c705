#include "platform/io/output.hpp"

#include <cerrno>
#include <unistd.h>

namespace platform {

Result<void> FdOutput::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", name_, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace platform
