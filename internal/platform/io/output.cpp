/*
 * Hands the text, the descriptor and its name to fs::WriteAll.
 */
#include "platform/io/output.hpp"

#include "platform/fs/fs.hpp"

namespace platform::io {

error::Result<void> FdOutput::write(std::string_view text) {
  return fs::WriteAll(fd_, text, name_);
}

}  // namespace platform::io
