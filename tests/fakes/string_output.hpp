#pragma once

#include "platform/io/output.hpp"

#include <string>
#include <string_view>

namespace fakes {

// Collects everything written. failWith() makes the next writes fail.
class StringOutput final : public platform::io::Output {
 public:
  platform::error::Result<void> write(std::string_view text) override;
  const std::string& text() const { return text_; }
  // Number of write() calls that succeeded.
  int writes() const { return writes_; }
  void failWith(int errnum) { fail_ = errnum; }

 private:
  std::string text_;
  int writes_ = 0;
  int fail_ = 0;
};

}  // namespace fakes
