/*
 * Appends each write to one string, or fails it whole with the set errno.
 */
#include "tests/fakes/string_output.hpp"

namespace fakes {

platform::error::Result<void> StringOutput::write(std::string_view text) {
  if (fail_ != 0)
    return platform::error::SystemError("write", "/dev/stdout", fail_);
  text_.append(text);
  ++writes_;
  return platform::error::Ok();
}

}  // namespace fakes
