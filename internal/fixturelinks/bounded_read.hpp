#pragma once

#include "platform/error/error.hpp"
#include "platform/fs/fs.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fixturelinks {

// Why ReadRegularAtMost gave no bytes; each caller words it for its file.
struct ReadRefused {
  enum class Why {
    StatFailed,  // cause holds the failed call's error
    NotRegular,
    TooLarge,    // at the check or, having grown since, at the read
    ReadFailed,  // cause holds the failed call's error
  };
  Why why;
  std::optional<platform::error::Error> cause;
};

// The bytes of the file open on fd, at most limit of them, checked on that
// same descriptor (a regular file within the limit), so that what is checked
// is what is read. path names the file in the errors of the calls.
std::variant<std::string, ReadRefused> ReadRegularAtMost(
    const platform::fs::Fd& fd, std::size_t limit, std::string_view path);

}  // namespace fixturelinks
