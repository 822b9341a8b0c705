#include "platform/io/output.hpp"

#include "platform/fs/fs.hpp"

namespace platform {

Result<void> FdOutput::write(std::string_view text) {
  return fs::WriteAll(fd_, text, name_);
}

Result<void> StringOutput::write(std::string_view text) {
  if (fail_ != 0) return SystemError("write", "/dev/stdout", fail_);
  text_.append(text);
  ++writes_;
  return Ok();
}

}  // namespace platform
