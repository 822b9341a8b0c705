#pragma once

#include "platform/common/fd.hpp"
#include "platform/error/error.hpp"

#include <string>
#include <string_view>

namespace platform::io {

// A destination for the command's reports and lines. write() hands the whole
// text to the destination in one call and reports a failure as an Error.
class Output {
 public:
  virtual ~Output() = default;
  virtual error::Result<void> write(std::string_view text) = 0;
};

// A file descriptor such as standard output. name is what a failure names,
// e.g. "/dev/stdout". A short write is continued; EINTR is retried. The
// descriptor is borrowed and stays open when the output goes: main's last
// resort line goes to standard error after the outputs are gone.
class FdOutput final : public Output {
 public:
  FdOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FdOutput() override { (void)fd_.release(); }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  error::Result<void> write(std::string_view text) override;

 private:
  common::Fd fd_;
  std::string name_;
};

}  // namespace platform::io
